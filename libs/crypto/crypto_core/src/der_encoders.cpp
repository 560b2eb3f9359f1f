/*
 * Encodes a handful of ASN.1 types in DER, as byte strings. Each public encoder except toAsnLength
 * prepares the content octets and hands them to one helper that puts tag and length in front.
 * Results nest: encoded elements are joined by toAsnSequence, whose result can be an element
 * again. No state is kept, and malformed object identifiers are reported by exceptions.
 */
#include "crypto_core/der_encoders.h"

#include <cstdint>
#include <stdexcept>

namespace korvo::plugin::asn {

namespace {

constexpr unsigned char tagInteger = 0x02;
constexpr unsigned char tagBitString = 0x03;
constexpr unsigned char tagObjectIdentifier = 0x06;
constexpr unsigned char tagUtf8String = 0x0C;
constexpr unsigned char tagBmpString = 0x1E;
constexpr unsigned char tagSequence = 0x30;

std::string tlv(unsigned char tag, const std::string& content) {
    const auto length = toAsnLength(content.size());
    std::string result;
    result.reserve(1 + length.size() + content.size());
    result += static_cast<char>(tag);
    result.append(length.begin(), length.end());
    result += content;
    return result;
}

// One subidentifier in base 128, most significant group first, the top bit set in every octet but the last.
void appendBase128(std::string& content, std::uint64_t value) {
    // Ten groups of seven bits are enough for 64 bits; nine would hold only 63.
    char groups[10];
    int count = 0;
    // The body runs at least once, so zero still gives one octet. For 840 the groups are 0x48 and
    // 0x06, written in reverse as 86 48.
    do {
        groups[count++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        content += static_cast<char>(groups[--count] | 0x80);
    }
    content += groups[0];
}

int arc(boost::string_view text) {
    // An empty arc, as in "1..2", makes stoi throw invalid_argument; one beyond the int range
    // throws out_of_range.
    const int value = std::stoi(std::string(text));
    if (value < 0) {
        throw std::invalid_argument("toAsnObjectIdentifier: negative arc");
    }
    return value;
}

}  // namespace

std::vector<unsigned char> toAsnLength(unsigned long length) {
    // Lengths up to 127 are their own single octet. Longer ones start with 0x80 plus the number of
    // length octets: 300 is 0x012C and gives 82 01 2C.
    if (length < 0x80) {
        return {static_cast<unsigned char>(length)};
    }
    std::vector<unsigned char> bytes;
    for (unsigned long rest = length; rest != 0; rest >>= 8) {
        bytes.insert(bytes.begin(), static_cast<unsigned char>(rest & 0xFF));
    }
    bytes.insert(bytes.begin(), static_cast<unsigned char>(0x80 | bytes.size()));
    return bytes;
}

std::string toAsnUtf8String(boost::string_view bytes) {
    return tlv(tagUtf8String, std::string(bytes));
}

std::string toAsnBmpString(boost::string_view bytes) {
    std::string content;
    content.reserve(bytes.size() * 2);
    // Each byte becomes one big-endian 16-bit unit with a zero high half, so "A" gives 00 41 and
    // the input is read as code points up to U+00FF.
    for (const char byte : bytes) {
        content += '\0';
        content += byte;
    }
    return tlv(tagBmpString, content);
}

std::string toAsnSequence(const std::vector<std::string>& elements) {
    std::string content;
    for (const auto& element : elements) {
        content += element;
    }
    // The elements must be encoded already and keep their order. An empty list gives 30 00.
    return tlv(tagSequence, content);
}

std::string toAsnBitString(boost::string_view bytes) {
    // The leading zero octet says that no bits of the last octet are unused.
    return tlv(tagBitString, std::string(1, '\0') + std::string(bytes));
}

std::string toAsnObjectIdentifier(boost::string_view dottedOid) {
    std::vector<int> arcs;
    std::size_t start = 0;
    while (true) {
        const auto dot = dottedOid.find('.', start);
        arcs.push_back(
            arc(dottedOid.substr(start, dot == boost::string_view::npos ? boost::string_view::npos : dot - start)));
        if (dot == boost::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (arcs.size() < 2) {
        throw std::invalid_argument("toAsnObjectIdentifier: an OID has at least two arcs");
    }
    // The first two arcs share one number, 40 * first + second. Without the limit 1.40 would give
    // 80, the same as 2.0.
    if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) {
        throw std::invalid_argument("toAsnObjectIdentifier: first arcs out of range");
    }
    std::string content;
    // For 1.2.643 this writes 2A (40 + 2), and the loop adds 85 03. The 64-bit arithmetic leaves
    // room for a large second arc under 2.
    appendBase128(content, 40ULL * static_cast<std::uint64_t>(arcs[0]) + static_cast<std::uint64_t>(arcs[1]));
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        appendBase128(content, static_cast<std::uint64_t>(arcs[i]));
    }
    return tlv(tagObjectIdentifier, content);
}

std::string toAsnInteger(int value) {
    // Big-endian two's complement, then drop leading octets that only repeat the sign of the next one.
    const auto bits = static_cast<std::uint32_t>(value);
    std::string content;
    for (int shift = 24; shift >= 0; shift -= 8) {
        content += static_cast<char>((bits >> shift) & 0xFF);
    }
    std::size_t first = 0;
    // At least one octet stays, so 0 gives 00. 127 shrinks to 7F, but 128 keeps its zero as 00 80,
    // since 80 alone would read as -128.
    while (first + 1 < content.size()) {
        const auto lead = static_cast<unsigned char>(content[first]);
        const auto next = static_cast<unsigned char>(content[first + 1]);
        const bool redundant = (lead == 0x00 && (next & 0x80) == 0) || (lead == 0xFF && (next & 0x80) != 0);
        if (!redundant) {
            break;
        }
        ++first;
    }
    return tlv(tagInteger, content.substr(first));
}

}  // namespace korvo::plugin::asn
