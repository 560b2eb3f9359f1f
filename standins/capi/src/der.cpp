/*
 * Reads and writes DER. On the reading side, header() parses the identifier and length octets,
 * DerReader::next() checks the result against its container and moves on, and the parsers below
 * are built on that reader. The Tlv values it hands out are pointers into the caller's buffer, so
 * the buffer must outlive them. On the writing side, content is built first and wrapped
 * afterwards, because lengthOctets() needs the finished content length; nested structures are
 * therefore encoded from the inside out. Malformed DER fails with CRYPT_E_ASN1_BADTAG, while
 * malformed dotted text fails with CRYPT_E_BAD_ENCODE.
 */
#include "der.h"

#include "failure.h"

#include <wincrypt_abi/capi_abi.h>

#include <algorithm>

namespace capi_standin {
namespace {

[[noreturn]] void badTag(const char* what) {
    fail(CRYPT_E_ASN1_BADTAG, what);
}

// Header of the element at `data`: header length and content length; nothing beyond `available` is read.
std::pair<std::size_t, std::size_t> header(const std::uint8_t* data, std::size_t available) {
    if (available < 2) {
        badTag("truncated element");
    }
    std::size_t at = 1;
    if ((data[0] & 0x1F) == 0x1F) {
        // High tag number: base-128 octets, the last without the top bit.
        while (at < available && (data[at] & 0x80) != 0) {
            // The tag number may take five octets at most: a fifth one that still has its top bit
            // set moves `at` to 6 and is refused.
            if (++at > 5) {
                badTag("tag number too large");
            }
        }
        // Steps over the last tag number octet. If the loop stopped because the bytes ran out,
        // `at` is now past `available` and the next test catches it, so the length octet is there
        // to read.
        ++at;
        if (at >= available) {
            badTag("truncated element");
        }
    }
    const std::uint8_t first = data[at++];
    if (first < 0x80) {
        return {at, first};
    }
    // In the long form the low seven bits count the length octets that follow. Zero would mean the
    // indefinite form, which DER forbids, and the cap of four keeps the length within 32 bits.
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 4) {
        badTag(count == 0 ? "indefinite length" : "length too large");
    }
    // `at` is at most `available` here, so the subtraction cannot wrap.
    if (available - at < count) {
        badTag("truncated length");
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        length = (length << 8) | data[at++];
    }
    // DER allows one encoding per length. 81 7F is refused because 127 fits the short form, and 82
    // 00 90 because its first length octet is zero (0x90 >> 8 is 0); 81 90 passes.
    if (length < 0x80 || (count > 1 && (length >> (8 * (count - 1))) == 0)) {
        badTag("length not in its shortest form");
    }
    return {at, length};
}

// Splits the value into 7-bit groups, lowest first, then writes them in reverse with the top bit
// set on each but the last. 113549 gives the groups 0D, 77, 06 and the output 86 F7 0D. Ten groups
// hold 70 bits, enough for a 64-bit value, and the do loop makes 0 one octet.
void appendBase128(Bytes& out, unsigned long long value) {
    std::uint8_t groups[10];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 0) {
        --count;
        out.push_back(static_cast<std::uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
    }
}

// Picks the shortest form, as header() demands when reading: 127 becomes 7F, and 300 (0x12C)
// becomes 82 01 2C.
Bytes lengthOctets(std::size_t length) {
    Bytes out;
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return out;
    }
    Bytes digits;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
        digits.insert(digits.begin(), static_cast<std::uint8_t>(rest & 0xFF));
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
    return out;
}

}  // namespace

Tlv DerReader::next() {
    if (at_ == end_) {
        badTag("missing element");
    }
    const auto available = static_cast<std::size_t>(end_ - at_);
    const auto [headerLength, length] = header(at_, available);
    // Compares by subtraction so that a huge claimed length cannot wrap a sum; header() never
    // returns a header longer than `available`. The reader moves only after this check, so a
    // failure leaves it where it was.
    if (length > available - headerLength) {
        badTag("element longer than its container");
    }
    Tlv tlv;
    tlv.tag = at_[0];
    tlv.start = at_;
    tlv.content = at_ + headerLength;
    tlv.length = length;
    tlv.total = headerLength + length;
    at_ += tlv.total;
    return tlv;
}

Tlv DerReader::next(std::uint8_t tag) {
    // peek() is also false at the end, so a missing element is reported here as an unexpected tag.
    // Only the first identifier octet is compared.
    if (!peek(tag)) {
        badTag("unexpected tag");
    }
    return next();
}

void DerReader::expectEnd() const {
    if (!atEnd()) {
        badTag("trailing bytes");
    }
}

Tlv singleTlv(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0) {
        badTag("no bytes");
    }
    DerReader reader(data, length);
    const Tlv tlv = reader.next();
    reader.expectEnd();
    return tlv;
}

// `data` must not be null and must be readable for as many octets as its header takes up, since no
// real length is known here. 30 82 01 00 gives a 4-octet header plus 256, so 260.
std::size_t claimedLength(const std::uint8_t* data, std::size_t limit) {
    // Reads the header octet by octet: nothing past it is touched before its length is known.
    std::size_t at = 1;
    if ((data[0] & 0x1F) == 0x1F) {
        while ((data[at] & 0x80) != 0) {
            if (++at > 5) {
                badTag("tag number too large");
            }
        }
        ++at;
    }
    const std::uint8_t first = data[at++];
    std::size_t length = first;
    if (first >= 0x80) {
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 4) {
            badTag(count == 0 ? "indefinite length" : "length too large");
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = (length << 8) | data[at++];
        }
    }
    // The first test keeps `limit - at` from wrapping in the second.
    if (at > limit || length > limit - at) {
        badTag("element too long");
    }
    return at + length;
}

std::string oidText(const std::uint8_t* content, std::size_t length) {
    // The last octet must end an arc; otherwise the loop would finish in the middle of one and
    // drop it silently.
    if (length == 0 || (content[length - 1] & 0x80) != 0) {
        badTag("malformed object identifier");
    }
    std::string text;
    unsigned long long value = 0;
    bool firstArc = true;
    bool startOfArc = true;
    for (std::size_t i = 0; i < length; ++i) {
        // A leading 0x80 octet adds only seven zero bits, so it would give the same arc a second
        // encoding.
        if (startOfArc && content[i] == 0x80) {
            badTag("object identifier arc not in its shortest form");
        }
        // The shift by 7 would push bits out of the 64-bit value if it already used more than 57.
        if (value > (~0ULL >> 7)) {
            badTag("object identifier arc too large");
        }
        value = (value << 7) | (content[i] & 0x7F);
        startOfArc = (content[i] & 0x80) == 0;
        if (!startOfArc) {
            continue;
        }
        if (firstArc) {
            // The first two arcs share one number, 40 * top + second. 42 reads as 1.2; from 80
            // upwards the top arc is 2 and the second has no upper bound of 39, so 1079 reads as
            // 2.999.
            const unsigned long long top = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(value - top * 40);
            firstArc = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    return text;
}

Bytes oidContent(const std::string& text) {
    std::vector<unsigned long long> arcs;
    std::size_t at = 0;
    // `<=` lets a trailing dot yield one more, empty arc, which is then refused: for "1.2." the
    // last round starts at 4, the text's size.
    while (at <= text.size()) {
        const std::size_t dot = text.find('.', at);
        const std::string arc = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // Eighteen digits stay below 10^18, so neither std::stoull nor the sum of the first two
        // arcs below can overflow. Leading zeros are refused, so each identifier has one spelling.
        if (arc.empty() || arc.size() > 18 || arc.find_first_not_of("0123456789") != std::string::npos ||
            (arc.size() > 1 && arc[0] == '0')) {
            fail(CRYPT_E_BAD_ENCODE, "not an object identifier: " + text);
        }
        arcs.push_back(std::stoull(arc));
        if (dot == std::string::npos) {
            break;
        }
        at = dot + 1;
    }
    // Under top arcs 0 and 1 the second must stay below 40, or the packed number would read back
    // as another identifier: 1.40 would pack to 80, which is 2.0.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) {
        fail(CRYPT_E_BAD_ENCODE, "not an object identifier: " + text);
    }
    Bytes out;
    appendBase128(out, arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        appendBase128(out, arcs[i]);
    }
    return out;
}

Bytes derHeader(std::uint8_t tag, std::size_t length) {
    Bytes out{tag};
    const Bytes octets = lengthOctets(length);
    out.insert(out.end(), octets.begin(), octets.end());
    return out;
}

Bytes derElement(std::uint8_t tag, const std::uint8_t* content, std::size_t length) {
    Bytes out = derHeader(tag, length);
    // `content` may be null when the length is 0, as data() of an empty vector can be.
    if (length > 0) {
        out.insert(out.end(), content, content + length);
    }
    return out;
}

Bytes derElement(std::uint8_t tag, const Bytes& content) {
    return derElement(tag, content.data(), content.size());
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes derSetOf(std::vector<Bytes> elements) {
    // Compares byte by byte as unsigned values, a prefix coming before the longer encoding.
    // Duplicates are kept. The vector is taken by value, so the caller's order is untouched.
    std::sort(elements.begin(), elements.end());
    return derElement(0x31, concat(elements));
}

std::vector<Tlv> elementsOf(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0) {
        badTag("no bytes");
    }
    DerReader reader(data, length);
    std::vector<Tlv> elements;
    // Each round consumes at least the two octets of a minimal header, so the loop ends. One
    // malformed element fails the whole call.
    while (!reader.atEnd()) {
        elements.push_back(reader.next());
    }
    return elements;
}

PublicKeyInfo parsePublicKeyInfo(const Tlv& info) {
    if (info.tag != 0x30) {
        badTag("not a SubjectPublicKeyInfo");
    }
    DerReader fields(info);
    const Tlv algorithm = fields.next(0x30);
    const Tlv bits = fields.next(0x03);
    fields.expectEnd();
    DerReader algorithmFields(algorithm);
    PublicKeyInfo result;
    result.oid = oidText(algorithmFields.next(0x06));
    // The parameters are optional and are kept with their own header, so that
    // encodePublicKeyInfo() can put them back unchanged.
    if (!algorithmFields.atEnd()) {
        result.parameters = algorithmFields.next().bytes();
    }
    algorithmFields.expectEnd();
    // The first content octet of a BIT STRING counts the unused bits in its last octet, 0 to 7.
    // The length is tested first because an empty content has no such octet.
    if (bits.length == 0 || bits.content[0] > 7) {
        badTag("malformed BIT STRING");
    }
    result.unusedBits = bits.content[0];
    result.key.assign(bits.content + 1, bits.content + bits.length);
    return result;
}

// Reverses parsePublicKeyInfo(). Empty parameters add nothing to the inner SEQUENCE. `unusedBits`
// is written as given and must be 0 to 7 for the result to parse again.
Bytes encodePublicKeyInfo(const PublicKeyInfo& info) {
    Bytes bits{info.unusedBits};
    bits.insert(bits.end(), info.key.begin(), info.key.end());
    return derElement(0x30, concat({derElement(0x30, concat({derElement(0x06, oidContent(info.oid)), info.parameters})),
                                    derElement(0x03, bits)}));
}

}  // namespace capi_standin
