// The decoders of CryptDecodeObject: flat results of one element; malformed bytes are CRYPT_E_ASN1_BADTAG.
#include "encoding.h"

#include "failure.h"
#include "names.h"
#include "time_util.h"

#include <wincrypt_abi/capi_abi.h>

namespace capi_standin {
namespace {

// Never returns: callers rely on the throw and use the checked value straight afterwards.
[[noreturn]] void badTag(const std::string& what) {
    fail(CRYPT_E_ASN1_BADTAG, what);
}

// Hands the element back so that the check can sit inside another call, as in DerReader
// fields(expectTag(element, 0x30)).
Tlv expectTag(const Tlv& element, std::uint8_t tag) {
    if (element.tag != tag) {
        badTag("unexpected tag");
    }
    return element;
}

// 4-byte characters with a 4-byte NUL after them; the blob's length counts the characters only.
void wideBlob(FlatBuilder& flat, std::size_t at, const std::u32string& text) {
    // Each code point becomes one wchar_t, so nothing is split into surrogates and two characters
    // count as 8 bytes.
    std::wstring wide(text.begin(), text.end());
    flat.set<DWORD>(at, static_cast<DWORD>(wide.size() * sizeof(wchar_t)));
    // The blob is a DWORD length, padding, and at offset 8 the pointer, as laid out with 8-byte
    // pointers.
    flat.pointTo(at + 8, flat.addWide(wide));
}

// Bytes with a NUL after them, the NUL not counted.
void textBlob(FlatBuilder& flat, std::size_t at, const Bytes& bytes) {
    flat.set<DWORD>(at, static_cast<DWORD>(bytes.size()));
    // The terminator goes into a copy because the length above must leave it out: "RU" reports 2
    // and stores 3 bytes.
    Bytes terminated = bytes;
    terminated.push_back(0);
    flat.pointTo(at + 8, flat.add(terminated.data(), terminated.size()));
}

// A name value: its type at `typeAt`, its blob at `blobAt`.
void nameValue(FlatBuilder& flat, std::size_t typeAt, std::size_t blobAt, const Tlv& value) {
    // Stays in force for a tag the switch does not know, so an odd string type is passed on
    // encoded instead of failing.
    DWORD type = CERT_RDN_ENCODED_BLOB;
    switch (value.tag) {
        // These two are decoded to wide text and written here; the other cases only pick the type,
        // and the code after the switch writes their bytes.
        case 0x0C:
        case 0x1E: {
            const auto text = stringValue(value);
            if (!text) {
                badTag("malformed string");
            }
            type = value.tag == 0x0C ? CERT_RDN_UTF8_STRING : CERT_RDN_BMP_STRING;
            wideBlob(flat, blobAt, *text);
            break;
        }
        case 0x13:
            type = CERT_RDN_PRINTABLE_STRING;
            break;
        case 0x12:
            type = CERT_RDN_NUMERIC_STRING;
            break;
        case 0x16:
            type = CERT_RDN_IA5_STRING;
            break;
        case 0x14:
            type = CERT_RDN_TELETEX_STRING;
            break;
        case 0x1A:
            type = CERT_RDN_VISIBLE_STRING;
            break;
        case 0x04:
            type = CERT_RDN_OCTET_STRING;
            break;
        default:
            break;
    }
    flat.set<DWORD>(typeAt, type);
    // An encoded blob keeps tag and length, an octet string gives its bare content, and the
    // single-byte strings get content plus a terminator. UTF-8 and BMP values were already written
    // and must be left out, or their blob would be overwritten.
    if (type == CERT_RDN_ENCODED_BLOB) {
        flat.blob(blobAt, value.bytes());
    } else if (type == CERT_RDN_OCTET_STRING) {
        flat.blob(blobAt, value.value());
    } else if (type != CERT_RDN_UTF8_STRING && type != CERT_RDN_BMP_STRING) {
        textBlob(flat, blobAt, value.value());
    }
}

FlatBuilder nameValueResult(const Tlv& element) {
    FlatBuilder flat(sizeof(CERT_NAME_VALUE));
    nameValue(flat, offsetof(CERT_NAME_VALUE, valueType), offsetof(CERT_NAME_VALUE, value), element);
    return flat;
}

std::pair<Bytes, std::uint8_t> bitString(const Tlv& element) {
    expectTag(element, 0x03);
    // The first content byte counts the unused bits of the last one, so it is at most 7, and 0
    // when no byte follows. 03 02 05 A0 gives the byte A0 with 5 unused bits; 03 01 00 is a valid
    // empty string.
    if (element.length == 0 || element.content[0] > 7 || (element.length == 1 && element.content[0] != 0)) {
        badTag("malformed BIT STRING");
    }
    return {Bytes(element.content + 1, element.content + element.length), element.content[0]};
}

FlatBuilder keyUsageResult(const Tlv& element) {
    const auto [bytes, unused] = bitString(element);
    FlatBuilder flat(sizeof(CRYPT_BIT_BLOB));
    flat.bitBlob(0, bytes, unused);
    return flat;
}

// Only splits: the tags of the items are left for the callers to check. An empty SEQUENCE gives an
// empty vector.
std::vector<Tlv> sequenceItems(const Tlv& element) {
    expectTag(element, 0x30);
    std::vector<Tlv> items;
    DerReader reader(element);
    while (!reader.atEnd()) {
        items.push_back(reader.next());
    }
    return items;
}

FlatBuilder sequenceOfAnyResult(const Tlv& element) {
    const std::vector<Tlv> items = sequenceItems(element);
    FlatBuilder flat(sizeof(CRYPT_SEQUENCE_OF_ANY));
    flat.set<DWORD>(offsetof(CRYPT_SEQUENCE_OF_ANY, count), static_cast<DWORD>(items.size()));
    if (!items.empty()) {
        // The array is reserved in one piece before any blob is added, since its entries must lie
        // side by side; everything is addressed by offset into the flat result.
        const std::size_t array = flat.reserve(items.size() * sizeof(CRYPTOAPI_BLOB));
        flat.pointTo(offsetof(CRYPT_SEQUENCE_OF_ANY, items), array);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // bytes() delivers the item with its tag and length, as an item may be of any type.
            flat.blob(array + i * sizeof(CRYPTOAPI_BLOB), items[i].bytes());
        }
    }
    return flat;
}

FlatBuilder extensionsResult(const Tlv& element) {
    const std::vector<Tlv> items = sequenceItems(element);
    FlatBuilder flat(sizeof(CERT_EXTENSIONS));
    flat.set<DWORD>(offsetof(CERT_EXTENSIONS, count), static_cast<DWORD>(items.size()));
    if (!items.empty()) {
        const std::size_t array = flat.reserve(items.size() * sizeof(CERT_EXTENSION));
        flat.pointTo(offsetof(CERT_EXTENSIONS, items), array);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::size_t at = array + i * sizeof(CERT_EXTENSION);
            DerReader fields(expectTag(items[i], 0x30));
            flat.text(at + offsetof(CERT_EXTENSION, oid), oidText(fields.next(0x06)));
            // DER leaves out the default FALSE, so a missing BOOLEAN is normal and critical is
            // then not set here.
            if (fields.peek(0x01)) {
                const Tlv critical = fields.next();
                // Checked before content[0] is read, which an empty BOOLEAN would not have.
                if (critical.length != 1) {
                    badTag("malformed BOOLEAN");
                }
                flat.set<BOOL>(at + offsetof(CERT_EXTENSION, critical), critical.content[0] != 0);
            }
            // The content of the OCTET STRING without its header, which is the encoding a further
            // decode of this extension takes.
            flat.blob(at + offsetof(CERT_EXTENSION, value), fields.next(0x04).value());
            fields.expectEnd();
        }
    }
    return flat;
}

FlatBuilder nameResult(const Tlv& element) {
    const std::vector<Rdn> rdns = parseName(element.start, element.total);
    FlatBuilder flat(sizeof(CERT_NAME_INFO));
    flat.set<DWORD>(offsetof(CERT_NAME_INFO, count), static_cast<DWORD>(rdns.size()));
    // An empty name is valid and ends with count 0 and no array.
    if (rdns.empty()) {
        return flat;
    }
    const std::size_t rdnArray = flat.reserve(rdns.size() * sizeof(CERT_RDN));
    flat.pointTo(offsetof(CERT_NAME_INFO, items), rdnArray);
    for (std::size_t r = 0; r < rdns.size(); ++r) {
        const std::size_t rdnAt = rdnArray + r * sizeof(CERT_RDN);
        flat.set<DWORD>(rdnAt + offsetof(CERT_RDN, count), static_cast<DWORD>(rdns[r].size()));
        // Each RDN gets its own attribute array, reserved before its texts are added. For CN and O
        // in separate RDNs that makes one array of two CERT_RDN and two arrays of one
        // CERT_RDN_ATTR.
        const std::size_t attributes = flat.reserve(rdns[r].size() * sizeof(CERT_RDN_ATTR));
        flat.pointTo(rdnAt + offsetof(CERT_RDN, items), attributes);
        for (std::size_t a = 0; a < rdns[r].size(); ++a) {
            const std::size_t at = attributes + a * sizeof(CERT_RDN_ATTR);
            flat.text(at + offsetof(CERT_RDN_ATTR, oid), rdns[r][a].oid);
            nameValue(flat, at + offsetof(CERT_RDN_ATTR, valueType), at + offsetof(CERT_RDN_ATTR, value),
                      rdns[r][a].value);
        }
    }
    return flat;
}

FlatBuilder enhancedKeyUsageResult(const Tlv& element) {
    const std::vector<Tlv> items = sequenceItems(element);
    FlatBuilder flat(sizeof(CTL_USAGE));
    flat.set<DWORD>(offsetof(CTL_USAGE, count), static_cast<DWORD>(items.size()));
    if (!items.empty()) {
        const std::size_t array = flat.reserve(items.size() * sizeof(char*));
        flat.pointTo(offsetof(CTL_USAGE, oids), array);
        for (std::size_t i = 0; i < items.size(); ++i) {
            flat.text(array + i * sizeof(char*), oidText(expectTag(items[i], 0x06)));
        }
    }
    return flat;
}

FlatBuilder policiesResult(const Tlv& element) {
    const std::vector<Tlv> items = sequenceItems(element);
    FlatBuilder flat(sizeof(CERT_POLICIES_INFO));
    flat.set<DWORD>(offsetof(CERT_POLICIES_INFO, count), static_cast<DWORD>(items.size()));
    if (items.empty()) {
        return flat;
    }
    const std::size_t array = flat.reserve(items.size() * sizeof(CERT_POLICY_INFO));
    flat.pointTo(offsetof(CERT_POLICIES_INFO, policies), array);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t at = array + i * sizeof(CERT_POLICY_INFO);
        DerReader fields(expectTag(items[i], 0x30));
        flat.text(at + offsetof(CERT_POLICY_INFO, oid), oidText(fields.next(0x06)));
        // Qualifiers are optional; a policy with just its OID leaves the count and pointer unset.
        if (!fields.atEnd()) {
            const std::vector<Tlv> qualifiers = sequenceItems(fields.next());
            flat.set<DWORD>(at + offsetof(CERT_POLICY_INFO, qualifierCount), static_cast<DWORD>(qualifiers.size()));
            const std::size_t qualifierArray = flat.reserve(qualifiers.size() * sizeof(CERT_POLICY_QUALIFIER_INFO));
            flat.pointTo(at + offsetof(CERT_POLICY_INFO, qualifiers), qualifierArray);
            for (std::size_t q = 0; q < qualifiers.size(); ++q) {
                const std::size_t qualifierAt = qualifierArray + q * sizeof(CERT_POLICY_QUALIFIER_INFO);
                DerReader pair(expectTag(qualifiers[q], 0x30));
                flat.text(qualifierAt + offsetof(CERT_POLICY_QUALIFIER_INFO, oid), oidText(pair.next(0x06)));
                // The qualifier's type depends on its OID, so it is passed on encoded.
                flat.blob(qualifierAt + offsetof(CERT_POLICY_QUALIFIER_INFO, qualifier), pair.next().bytes());
                pair.expectEnd();
            }
        }
        fields.expectEnd();
    }
    return flat;
}

// Widens byte by byte without interpreting: 0xE9 becomes U+00E9.
std::u32string ia5Text(const Tlv& element) {
    std::u32string text;
    for (std::size_t i = 0; i < element.length; ++i) {
        text += static_cast<char32_t>(element.content[i]);
    }
    return text;
}

FlatBuilder alternativeNamesResult(const Tlv& element) {
    const std::vector<Tlv> items = sequenceItems(element);
    FlatBuilder flat(sizeof(CERT_ALT_NAME_INFO));
    flat.set<DWORD>(offsetof(CERT_ALT_NAME_INFO, count), static_cast<DWORD>(items.size()));
    if (items.empty()) {
        return flat;
    }
    const std::size_t array = flat.reserve(items.size() * sizeof(CERT_ALT_NAME_ENTRY));
    flat.pointTo(offsetof(CERT_ALT_NAME_INFO, entries), array);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t at = array + i * sizeof(CERT_ALT_NAME_ENTRY);
        const std::size_t value = at + offsetof(CERT_ALT_NAME_ENTRY, value);
        const Tlv& item = items[i];
        DWORD choice = 0;
        // The tags are context-specific: 0x80 plus the choice number, plus 0x20 when constructed,
        // so 0x82 is [2] and 0xA4 is [4]. Each case fills the same place, value, in its own form,
        // and choice tells the reader which.
        switch (item.tag) {
            case 0xA0: {
                choice = CERT_ALT_NAME_OTHER_NAME;
                DerReader fields(item);
                const std::string oid = oidText(fields.next(0x06));
                // The value sits in an explicit [0] wrapper, which is removed here; expectEnd
                // makes sure that wrapper and name hold nothing more.
                DerReader wrapper(fields.next(0xA0));
                const Tlv inner = wrapper.next();
                wrapper.expectEnd();
                fields.expectEnd();
                const std::size_t other = flat.reserve(sizeof(CERT_OTHER_NAME));
                flat.pointTo(value, other);
                flat.text(other + offsetof(CERT_OTHER_NAME, oid), oid);
                flat.blob(other + offsetof(CERT_OTHER_NAME, value), inner.bytes());
                break;
            }
            case 0x81:
            case 0x82:
            case 0x86:
                choice = item.tag == 0x81   ? CERT_ALT_NAME_RFC822_NAME
                         : item.tag == 0x82 ? CERT_ALT_NAME_DNS_NAME
                                            : CERT_ALT_NAME_URL;
                flat.wide(value, toWide(ia5Text(item)));
                break;
            case 0xA4: {
                choice = CERT_ALT_NAME_DIRECTORY_NAME;
                DerReader wrapper(item);
                // A name is itself a CHOICE, so its tag is explicit and the SEQUENCE lies inside
                // the wrapper. It is delivered encoded, ready for nameResult through another
                // decode.
                const Tlv directory = wrapper.next(0x30);
                wrapper.expectEnd();
                flat.blob(value, directory.bytes());
                break;
            }
            case 0x87:
                choice = CERT_ALT_NAME_IP_ADDRESS;
                flat.blob(value, item.value());
                break;
            case 0x88:
                choice = CERT_ALT_NAME_REGISTERED_ID;
                // The implicit tag replaces the OID's own, so the identifier bytes are passed
                // directly rather than as an element with tag 0x06.
                flat.text(value, oidText(item.content, item.length));
                break;
            default:
                badTag("unknown alternative name choice");
        }
        flat.set<DWORD>(at + offsetof(CERT_ALT_NAME_ENTRY, choice), choice);
    }
    return flat;
}

FlatBuilder integerResult(const Tlv& element) {
    expectTag(element, 0x02);
    // Limits the content to the width of the result. Because a positive value with its top bit set
    // needs a leading zero, 00 80 00 00 00 is five bytes and refused.
    if (element.length == 0 || element.length > 4) {
        badTag("INTEGER of more than 32 bits");
    }
    // Starts from all ones for a negative number to extend its sign: 80 gives -128, whereas 00 80
    // gives 128.
    std::int64_t value = (element.content[0] & 0x80) != 0 ? -1 : 0;
    for (std::size_t i = 0; i < element.length; ++i) {
        // Shifts as unsigned, since shifting a negative value left is undefined before C++20.
        value = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << 8) | element.content[i];
    }
    FlatBuilder flat(sizeof(std::int32_t));
    flat.set<std::int32_t>(0, static_cast<std::int32_t>(value));
    return flat;
}

FlatBuilder timeResult(const Tlv& element) {
    FlatBuilder flat(sizeof(FILETIME));
    flat.set<FILETIME>(0, toFileTime(fileTimeTicks(parseAsn1Time(element))));
    return flat;
}

FlatBuilder octetsResult(const Tlv& element) {
    FlatBuilder flat(sizeof(CRYPTOAPI_BLOB));
    flat.blob(0, expectTag(element, 0x04).value());
    return flat;
}

std::u32string bmpText(const Tlv& element) {
    const auto text = stringValue(expectTag(element, 0x1E));
    if (!text) {
        badTag("malformed BMPString");
    }
    return *text;
}

FlatBuilder nameValuePairResult(const Tlv& element) {
    DerReader fields(expectTag(element, 0x30));
    FlatBuilder flat(sizeof(CRYPT_ENROLLMENT_NAME_VALUE_PAIR));
    // The order of these two statements is the order in the SEQUENCE, because each next() moves
    // the reader on.
    flat.wide(offsetof(CRYPT_ENROLLMENT_NAME_VALUE_PAIR, name), toWide(bmpText(fields.next())));
    flat.wide(offsetof(CRYPT_ENROLLMENT_NAME_VALUE_PAIR, value), toWide(bmpText(fields.next())));
    fields.expectEnd();
    return flat;
}

}  // namespace

FlatBuilder decodeStructure(const StructureType& type, const Tlv& element) {
    // An OID decides alone; the number counts only when the OID is empty.
    if (type.oid == szOID_SUBJECT_KEY_IDENTIFIER) {
        return octetsResult(element);
    }
    if (type.oid == szOID_ENROLLMENT_NAME_VALUE_PAIR) {
        return nameValuePairResult(element);
    }
    // Stops an unknown OID from falling through to the number. The code differs from that of
    // malformed bytes, so a caller can tell an unsupported type from bad input.
    if (!type.oid.empty()) {
        fail(ERROR_FILE_NOT_FOUND, "structure type not implemented: " + type.oid);
    }
    switch (type.number) {
        case 5:
            return extensionsResult(element);
        case 6:
            return nameValueResult(element);
        case 7:
            return nameResult(element);
        case 12:
            return alternativeNamesResult(element);
        case 14:
            return keyUsageResult(element);
        case 16:
            return policiesResult(element);
        case 27:
            return integerResult(element);
        case 30:
            return timeResult(element);
        case 34:
            return sequenceOfAnyResult(element);
        case 36:
            return enhancedKeyUsageResult(element);
        default:
            fail(ERROR_FILE_NOT_FOUND, "structure type not implemented: " + std::to_string(type.number));
    }
}

}  // namespace capi_standin
