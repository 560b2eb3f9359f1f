// The encoders of CryptEncodeObject: each writes the DER that OpenSSL's own encoder writes for the same value.
#include "encoding.h"

#include "failure.h"
#include "time_util.h"

#include <wincrypt_abi/capi_abi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace capi_standin {
namespace {

[[noreturn]] void badEncode(const std::string& what) {
    fail(CRYPT_E_BAD_ENCODE, what);
}

// Nothing checks that `info` really points to a T: the caller must pass the structure that belongs
// to the chosen type. The reference points into the caller's memory and is valid only as long as
// that is.
template <typename T>
const T& input(const void* info) {
    if (info == nullptr) {
        fail(E_INVALIDARG, "no structure to encode");
    }
    return *static_cast<const T*>(info);
}

// Copies the bytes. A null pointer is accepted with length 0 and gives an empty result.
Bytes blobBytes(const CRYPTOAPI_BLOB& blob) {
    if (blob.length > 0 && blob.data == nullptr) {
        fail(E_INVALIDARG, "blob without bytes");
    }
    return Bytes(blob.data, blob.data + blob.length);
}

Bytes derOid(const char* oid) {
    // Tested here because oidContent() takes a std::string, which must not be built from a null
    // pointer. Text that is no identifier fails there with the same code.
    if (oid == nullptr) {
        badEncode("no object identifier");
    }
    return derElement(0x06, oidContent(oid));
}

// Bytes that must be one complete element.
Bytes oneElement(const Bytes& bytes) {
    // Reading failures carry CRYPT_E_ASN1_BADTAG; when encoding, the caller is to see
    // CRYPT_E_BAD_ENCODE instead. Only the outer header and the total length are checked, not what
    // is nested inside.
    try {
        singleTlv(bytes.data(), bytes.size());
    } catch (const Failure&) {
        badEncode("not one complete DER element");
    }
    return bytes;
}

// 4-byte characters of a blob; a length of 0 means NUL-terminated.
std::u32string wideValue(const CRYPTOAPI_BLOB& blob) {
    const auto* characters = reinterpret_cast<const wchar_t*>(blob.data);
    if (blob.data == nullptr) {
        return std::u32string();
    }
    // The length counts bytes, not characters. With 4-byte characters, 12 bytes are three
    // characters, while 10 would leave half of one.
    if (blob.length % sizeof(wchar_t) != 0) {
        badEncode("wide text of an odd length");
    }
    // With length 0 the text must really end in a NUL, since std::wcslen reads until it finds one.
    const std::size_t count = blob.length == 0 ? std::wcslen(characters) : blob.length / sizeof(wchar_t);
    return std::u32string(characters, characters + count);
}

std::u32string wideText(const wchar_t* text) {
    return text == nullptr ? std::u32string() : std::u32string(text, text + std::wcslen(text));
}

// A 4-byte character can hold values that are no Unicode scalar: anything above 0x10FFFF and the
// surrogates D800 to DFFF. UTF-8 has no valid form for these, so they are refused before encoding.
void checkScalars(const std::u32string& text) {
    for (char32_t point : text) {
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            badEncode("not a Unicode character");
        }
    }
}

Bytes utf8String(const std::u32string& text) {
    checkScalars(text);
    const std::string utf8 = encodeUtf8(text);
    return derElement(0x0C, Bytes(utf8.begin(), utf8.end()));
}

// Writes two octets per character, high octet first: U+20AC becomes 20 AC. Characters above FFFF
// are refused rather than split into a surrogate pair, so U+1F600 fails here although
// universalString() takes it.
Bytes bmpString(const std::u32string& text) {
    Bytes content;
    for (char32_t point : text) {
        if (point > 0xFFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            badEncode("a character outside the BMP");
        }
        content.push_back(static_cast<std::uint8_t>(point >> 8));
        content.push_back(static_cast<std::uint8_t>(point & 0xFF));
    }
    return derElement(0x1E, content);
}

Bytes universalString(const std::u32string& text) {
    checkScalars(text);
    Bytes content;
    for (char32_t point : text) {
        // Writes four octets per character, highest first; the cast keeps the low eight bits of
        // each shift. U+1F600 becomes 00 01 F6 00.
        for (int shift = 24; shift >= 0; shift -= 8) {
            content.push_back(static_cast<std::uint8_t>(point >> shift));
        }
    }
    return derElement(0x1C, content);
}

bool printable(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr(" '()+,-./:=?", c) != nullptr;
}

// The caller supplies both the character test and the error code, so each string type reports its
// own failure. Empty content passes and gives an element of length 0.
Bytes checkedString(std::uint8_t tag, const Bytes& bytes, bool (*allowed)(std::uint8_t), DWORD error) {
    if (!std::all_of(bytes.begin(), bytes.end(), allowed)) {
        fail(error, "character not allowed in the string type");
    }
    return derElement(tag, bytes);
}

// The tag is a parameter because alternativeNames() uses implicit tagging: the context tag
// replaces the IA5String tag 0x16 instead of wrapping it.
Bytes ia5Text(std::uint8_t tag, const std::u32string& text) {
    Bytes bytes;
    for (char32_t point : text) {
        if (point > 0x7F) {
            fail(CRYPT_E_INVALID_IA5_STRING, "character outside IA5");
        }
        bytes.push_back(static_cast<std::uint8_t>(point));
    }
    return derElement(tag, bytes);
}

// The value type also decides how the blob is read. UTF-8, BMP and universal strings take wide
// characters through wideValue(), where length 0 means NUL-terminated; the other types take the
// blob's bytes, where length 0 means empty.
Bytes nameValue(DWORD type, const CRYPTOAPI_BLOB& value) {
    switch (type) {
        case CERT_RDN_UTF8_STRING:
            return utf8String(wideValue(value));
        case CERT_RDN_BMP_STRING:
            return bmpString(wideValue(value));
        case CERT_RDN_UNIVERSAL_STRING:
            return universalString(wideValue(value));
        case CERT_RDN_PRINTABLE_STRING:
            return checkedString(0x13, blobBytes(value), printable, CRYPT_E_INVALID_PRINTABLE_STRING);
        case CERT_RDN_NUMERIC_STRING:
            return checkedString(
                0x12, blobBytes(value), [](std::uint8_t c) { return (c >= '0' && c <= '9') || c == ' '; },
                CRYPT_E_INVALID_NUMERIC_STRING);
        case CERT_RDN_IA5_STRING:
            return checkedString(
                0x16, blobBytes(value), [](std::uint8_t c) { return c < 0x80; }, CRYPT_E_INVALID_IA5_STRING);
        case CERT_RDN_TELETEX_STRING:
            return derElement(0x14, blobBytes(value));
        case CERT_RDN_VISIBLE_STRING:
            return derElement(0x1A, blobBytes(value));
        case CERT_RDN_OCTET_STRING:
            return derElement(0x04, blobBytes(value));
        // The blob is already a complete element, header included, so it is checked and passed
        // through without another header.
        case CERT_RDN_ENCODED_BLOB:
            return oneElement(blobBytes(value));
        default:
            badEncode("unknown value type");
    }
}

Bytes sequenceOf(const std::vector<Bytes>& items) {
    return derElement(0x30, concat(items));
}

// `info.items` must be non-null when the count is not 0; encodeStructure() checks that before
// calling.
Bytes extensions(const CERT_EXTENSIONS& info) {
    std::vector<Bytes> items;
    for (DWORD i = 0; i < info.count; ++i) {
        const CERT_EXTENSION& extension = info.items[i];
        std::vector<Bytes> fields{derOid(extension.oid)};
        // The critical flag defaults to FALSE, and DER leaves out a field that equals its default,
        // so only TRUE is written (01 01 FF).
        if (extension.critical) {
            fields.push_back({0x01, 0x01, 0xFF});
        }
        fields.push_back(derElement(0x04, blobBytes(extension.value)));
        items.push_back(sequenceOf(fields));
    }
    return sequenceOf(items);
}

// Two levels of lists: the RDNs keep the caller's order, since their order is part of the name,
// while the attributes inside one RDN form a SET OF and are sorted by derSetOf(). No RDNs at all
// gives 30 00.
Bytes name(const CERT_NAME_INFO& info) {
    std::vector<Bytes> rdns;
    for (DWORD r = 0; r < info.count; ++r) {
        const CERT_RDN& rdn = info.items[r];
        std::vector<Bytes> attributes;
        for (DWORD a = 0; a < rdn.count; ++a) {
            const CERT_RDN_ATTR& attribute = rdn.items[a];
            attributes.push_back(sequenceOf({derOid(attribute.oid), nameValue(attribute.valueType, attribute.value)}));
        }
        rdns.push_back(derSetOf(attributes));
    }
    return sequenceOf(rdns);
}

Bytes alternativeNames(const CERT_ALT_NAME_INFO& info) {
    std::vector<Bytes> names;
    for (DWORD i = 0; i < info.count; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = info.entries[i];
        switch (entry.choice) {
            case CERT_ALT_NAME_OTHER_NAME: {
                const CERT_OTHER_NAME& other = input<CERT_OTHER_NAME>(entry.value.otherName);
                // The outer A0 is the implicit tag of this choice and stands in place of a
                // SEQUENCE tag. The inner A0 is an explicit tag wrapped around the complete value
                // element.
                names.push_back(derElement(
                    0xA0, concat({derOid(other.oid), derElement(0xA0, oneElement(blobBytes(other.value)))})));
                break;
            }
            case CERT_ALT_NAME_RFC822_NAME:
                names.push_back(ia5Text(0x81, wideText(entry.value.text)));
                break;
            case CERT_ALT_NAME_DNS_NAME:
                names.push_back(ia5Text(0x82, wideText(entry.value.text)));
                break;
            case CERT_ALT_NAME_URL:
                names.push_back(ia5Text(0x86, wideText(entry.value.text)));
                break;
            case CERT_ALT_NAME_DIRECTORY_NAME:
                // A directory name is itself a CHOICE, so its tag must be explicit: A4 wraps the
                // whole encoded name, and its own 30 header stays.
                names.push_back(derElement(0xA4, oneElement(blobBytes(entry.value.directoryName))));
                break;
            case CERT_ALT_NAME_IP_ADDRESS:
                names.push_back(derElement(0x87, blobBytes(entry.value.ipAddress)));
                break;
            case CERT_ALT_NAME_REGISTERED_ID:
                // The tag 88 replaces the usual 06, so the bare content is needed here and not
                // derOid(). The conditional keeps a null pointer from being turned into a
                // std::string.
                names.push_back(
                    derElement(0x88, oidContent(entry.value.registeredId != nullptr ? entry.value.registeredId : "")));
                break;
            default:
                badEncode("unknown alternative name choice");
        }
    }
    return sequenceOf(names);
}

// A named-bit list: the unused bits cleared, trailing zero octets and bits dropped.
Bytes keyUsage(const CRYPT_BIT_BLOB& bits) {
    if (bits.length > 0 && bits.data == nullptr) {
        fail(E_INVALIDARG, "bit blob without bytes");
    }
    if (bits.unusedBits > 7) {
        badEncode("more than 7 unused bits");
    }
    Bytes octets(bits.data, bits.data + bits.length);
    if (!octets.empty()) {
        // Clears the bits the caller declared unused, so that stray values there cannot reach the
        // output. With 3 unused bits the mask is F8.
        octets.back() &= static_cast<std::uint8_t>(0xFF << bits.unusedBits);
    }
    // Trailing zeros carry no meaning in a named-bit list, and DER drops them so that equal sets
    // encode equally. If nothing is left, the content is the single octet 00 and the result is 03
    // 01 00.
    while (!octets.empty() && octets.back() == 0) {
        octets.pop_back();
    }
    std::uint8_t unused = 0;
    if (!octets.empty()) {
        // Ends at bit 7 at the latest, because the last octet is not zero after the loop above.
        // For the input A0 00, the 00 is dropped, A0 has five low zero bits, and the result is 03
        // 02 05 A0.
        while ((octets.back() & (1u << unused)) == 0) {
            ++unused;
        }
    }
    octets.insert(octets.begin(), unused);
    return derElement(0x03, octets);
}

Bytes policies(const CERT_POLICIES_INFO& info) {
    std::vector<Bytes> items;
    for (DWORD i = 0; i < info.count; ++i) {
        const CERT_POLICY_INFO& policy = info.policies[i];
        std::vector<Bytes> fields{derOid(policy.oid)};
        // The qualifier list is optional: with none, the field is left out instead of being
        // written as an empty SEQUENCE.
        if (policy.qualifierCount > 0) {
            std::vector<Bytes> qualifiers;
            for (DWORD q = 0; q < policy.qualifierCount; ++q) {
                const CERT_POLICY_QUALIFIER_INFO& qualifier = policy.qualifiers[q];
                // The qualifier's bytes are inserted as given, without a check by oneElement(), so
                // the caller must pass them already encoded.
                qualifiers.push_back(sequenceOf({derOid(qualifier.oid), blobBytes(qualifier.qualifier)}));
            }
            fields.push_back(sequenceOf(qualifiers));
        }
        items.push_back(sequenceOf(fields));
    }
    return sequenceOf(items);
}

// An INTEGER in minimal two's complement.
Bytes integer(long long value) {
    Bytes content;
    // Spreads the value over eight octets, highest first. The cast to unsigned keeps the two's
    // complement pattern and makes the shift bring in zeros.
    for (int shift = 56; shift >= 0; shift -= 8) {
        content.push_back(static_cast<std::uint8_t>(static_cast<unsigned long long>(value) >> shift));
    }
    // Drops a leading 00 or FF only while the next octet's top bit still shows the same sign. 127
    // ends as 7F, 128 as 00 80 and -128 as 80. One octet always stays, so 0 is 00 and -1 is FF.
    while (content.size() > 1 &&
           ((content[0] == 0x00 && (content[1] & 0x80) == 0) || (content[0] == 0xFF && (content[1] & 0x80) != 0))) {
        content.erase(content.begin());
    }
    return derElement(0x02, content);
}

Bytes choiceOfTime(const FILETIME& time) {
    const CivilTime civil = civilFromTicks(ticksOf(time));
    char text[24];
    // A UTCTime has only two year digits, read as 1950 to 2049, so the type depends on the year:
    // 2049 is written as "49" under tag 17, 2050 as "2050" under tag 18. Both forms are in whole
    // seconds and end in Z.
    if (civil.year >= 1950 && civil.year <= 2049) {
        std::snprintf(text, sizeof text, "%02d%02u%02u%02u%02u%02uZ", civil.year % 100, civil.month, civil.day,
                      civil.hour, civil.minute, civil.second);
        return derElement(0x17, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
    }
    std::snprintf(text, sizeof text, "%04d%02u%02u%02u%02u%02uZ", civil.year, civil.month, civil.day, civil.hour,
                  civil.minute, civil.second);
    return derElement(0x18, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

Bytes sequenceOfAny(const CRYPT_SEQUENCE_OF_ANY& info) {
    std::vector<Bytes> items;
    for (DWORD i = 0; i < info.count; ++i) {
        // Each blob must already be exactly one element; empty blobs or two elements in one blob
        // are refused. The order is kept.
        items.push_back(oneElement(blobBytes(info.items[i])));
    }
    return sequenceOf(items);
}

// The identifiers keep the caller's order and duplicates stay, since this is a SEQUENCE and not a
// SET. A null entry fails in derOid().
Bytes enhancedKeyUsage(const CTL_USAGE& info) {
    std::vector<Bytes> items;
    for (DWORD i = 0; i < info.count; ++i) {
        items.push_back(derOid(info.oids[i]));
    }
    return sequenceOf(items);
}

// A null name or value is encoded as an empty string (1E 00), not refused.
Bytes nameValuePair(const CRYPT_ENROLLMENT_NAME_VALUE_PAIR& pair) {
    return sequenceOf({bmpString(wideText(pair.name)), bmpString(wideText(pair.value))});
}

Bytes cspProvider(const CRYPT_CSP_PROVIDER& provider) {
    if (provider.signature.unusedBits > 7 || (provider.signature.length > 0 && provider.signature.data == nullptr)) {
        badEncode("malformed signature bits");
    }
    Bytes bits(1 + provider.signature.length);
    // The first octet counts the unused bits. An empty signature has no last octet they could
    // belong to, so 0 is written whatever the structure says, giving 03 01 00. Unlike in
    // keyUsage(), the signature's own bits are copied unchanged.
    bits[0] = static_cast<std::uint8_t>(provider.signature.length > 0 ? provider.signature.unusedBits : 0);
    std::copy(provider.signature.data, provider.signature.data + provider.signature.length, bits.begin() + 1);
    return sequenceOf({integer(provider.keySpec), bmpString(wideText(provider.providerName)), derElement(0x03, bits)});
}

// Lists given as count and array must have the array.
template <typename T>
void checkArray(DWORD count, const T* items) {
    // The encoders index their arrays without looking, so this must run before them. A null array
    // is fine when the count is 0.
    if (count > 0 && items == nullptr) {
        fail(E_INVALIDARG, "items missing");
    }
}

}  // namespace

// One pointer argument carries two kinds of selector. Values up to 0xFFFF are small integers cast
// to a pointer and must not be dereferenced; a larger value is the address of a NUL-terminated
// identifier, whose text is copied. A null pointer becomes number 0, which encodeStructure() does
// not implement.
StructureType StructureType::of(const char* type) {
    StructureType result;
    const auto value = reinterpret_cast<std::uintptr_t>(type);
    if (value <= 0xFFFF) {
        result.number = value;
    } else {
        result.oid = type;
    }
    return result;
}

// An empty `oid` marks a type selected by number.
std::string StructureType::selector() const {
    return oid.empty() ? std::to_string(number) : oid;
}

// Selects the encoder by identifier first and by number second. An unknown type fails with
// ERROR_FILE_NOT_FOUND before `info` is looked at; for a known type a null `info` fails in input()
// with E_INVALIDARG. Lists are checked here, so the encoders can rely on their arrays being
// present. A new list type needs its own checkArray() call.
Bytes encodeStructure(const StructureType& type, const void* info) {
    if (type.oid == szOID_SUBJECT_KEY_IDENTIFIER) {
        return derElement(0x04, blobBytes(input<CRYPTOAPI_BLOB>(info)));
    }
    if (type.oid == szOID_ENROLLMENT_NAME_VALUE_PAIR) {
        return nameValuePair(input<CRYPT_ENROLLMENT_NAME_VALUE_PAIR>(info));
    }
    if (type.oid == szOID_ENROLLMENT_CSP_PROVIDER) {
        return cspProvider(input<CRYPT_CSP_PROVIDER>(info));
    }
    // An unmatched identifier must stop here, because `number` was not set from it and the switch
    // below would act on a value that means nothing.
    if (!type.oid.empty()) {
        fail(ERROR_FILE_NOT_FOUND, "structure type not implemented: " + type.oid);
    }
    switch (type.number) {
        case 5: {
            const auto& list = input<CERT_EXTENSIONS>(info);
            checkArray(list.count, list.items);
            return extensions(list);
        }
        case 6: {
            const auto& value = input<CERT_NAME_VALUE>(info);
            return nameValue(value.valueType, value.value);
        }
        case 7: {
            const auto& list = input<CERT_NAME_INFO>(info);
            checkArray(list.count, list.items);
            // The outer array has to be checked first, since this loop already reads its entries.
            for (DWORD i = 0; i < list.count; ++i) {
                checkArray(list.items[i].count, list.items[i].items);
            }
            return name(list);
        }
        case 12: {
            const auto& list = input<CERT_ALT_NAME_INFO>(info);
            checkArray(list.count, list.entries);
            return alternativeNames(list);
        }
        case 14:
            return keyUsage(input<CRYPT_BIT_BLOB>(info));
        case 16: {
            const auto& list = input<CERT_POLICIES_INFO>(info);
            checkArray(list.count, list.policies);
            // Same order as for names: the policies array is known to exist before its entries are
            // read for their qualifier arrays.
            for (DWORD i = 0; i < list.count; ++i) {
                checkArray(list.policies[i].qualifierCount, list.policies[i].qualifiers);
            }
            return policies(list);
        }
        case 27:
            // Reads 32 signed bits and widens them with their sign, so -1 becomes 02 01 FF.
            return integer(input<std::int32_t>(info));
        case 30:
            return choiceOfTime(input<FILETIME>(info));
        case 34: {
            const auto& list = input<CRYPT_SEQUENCE_OF_ANY>(info);
            checkArray(list.count, list.items);
            return sequenceOfAny(list);
        }
        case 36: {
            const auto& list = input<CTL_USAGE>(info);
            checkArray(list.count, list.oids);
            return enhancedKeyUsage(list);
        }
        default:
            fail(ERROR_FILE_NOT_FOUND, "structure type not implemented: " + std::to_string(type.number));
    }
}

}  // namespace capi_standin
