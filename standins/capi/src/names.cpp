/*
 * Turns the DER of a distinguished name into a list of RDNs, and that list into Unicode text.
 * Parsing checks only the structure and keeps each value as its encoded element; the string type
 * matters later, when text is asked for. So a broken structure fails the parse, while a value that
 * cannot be decoded still gets a hex form. The functions share no state.
 */
#include "names.h"

#include "failure.h"

namespace capi_standin {

std::vector<Rdn> parseName(const std::uint8_t* data, std::size_t length) {
    const Tlv name = singleTlv(data, length);
    if (name.tag != 0x30) {
        fail(CRYPT_E_ASN1_BADTAG, "not a Name");
    }
    std::vector<Rdn> rdns;
    // Three readers are nested here: the SEQUENCE of RDNs, the SET of one RDN, and the SEQUENCE of
    // one attribute. An empty outer SEQUENCE is accepted and gives an empty list.
    DerReader sets(name);
    while (!sets.atEnd()) {
        DerReader attributes(sets.next(0x31));
        Rdn rdn;
        while (!attributes.atEnd()) {
            DerReader pair(attributes.next(0x30));
            NameAttribute attribute;
            attribute.oid = oidText(pair.next(0x06));
            attribute.value = pair.next();
            // An attribute is exactly an OID and one value, so a third element is refused.
            pair.expectEnd();
            rdn.push_back(attribute);
        }
        // Only the outer list may be empty; a SET without attributes is refused, so callers can
        // count on at least one attribute in each RDN.
        if (rdn.empty()) {
            fail(CRYPT_E_ASN1_BADTAG, "empty RDN");
        }
        rdns.push_back(std::move(rdn));
    }
    return rdns;
}

std::optional<std::u32string> stringValue(const Tlv& value) {
    std::u32string text;
    switch (value.tag) {
        case 0x0C: {  // UTF8String
            const auto decoded = decodeUtf8(std::string(value.content, value.content + value.length));
            if (!decoded) {
                return std::nullopt;
            }
            return decoded;
        }
        case 0x12:  // NumericString
        case 0x13:  // PrintableString
        case 0x14:  // TeletexString, read as Latin-1
        case 0x16:  // IA5String
        case 0x1A:  // VisibleString
            for (std::size_t i = 0; i < value.length; ++i) {
                text += static_cast<char32_t>(value.content[i]);
            }
            return text;
        case 0x1E:  // BMPString: UTF-16BE
            if (value.length % 2 != 0) {
                return std::nullopt;
            }
            for (std::size_t i = 0; i < value.length; i += 2) {
                char32_t unit = static_cast<char32_t>(value.content[i] << 8 | value.content[i + 1]);
                // A high surrogate is joined with the unit after it only if that unit lies inside
                // the content and is a low surrogate. Otherwise it is kept as a code point of its
                // own.
                if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < value.length) {
                    const char32_t low = static_cast<char32_t>(value.content[i + 2] << 8 | value.content[i + 3]);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                        // The extra step of 2 skips the low half.
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        i += 2;
                    }
                }
                text += unit;
            }
            return text;
        case 0x1C:  // UniversalString: UTF-32BE
            if (value.length % 4 != 0) {
                return std::nullopt;
            }
            for (std::size_t i = 0; i < value.length; i += 4) {
                // The casts come before the shifts because a byte of 0x80 or more shifted by 24
                // would not fit a signed int.
                text +=
                    static_cast<char32_t>(static_cast<std::uint32_t>(value.content[i]) << 24 |
                                          static_cast<std::uint32_t>(value.content[i + 1]) << 16 |
                                          static_cast<std::uint32_t>(value.content[i + 2]) << 8 | value.content[i + 3]);
            }
            return text;
        default:
            return std::nullopt;
    }
}

std::u32string valueText(const Tlv& value) {
    if (const auto text = stringValue(value)) {
        return *text;
    }
    // The hex covers the whole element with its tag and length, so a BIT STRING 03 02 00 01
    // becomes "#03020001".
    const std::string hex = "#" + hexUpper(value.start, value.total);
    return std::u32string(hex.begin(), hex.end());
}

std::u32string nameText(const std::vector<Rdn>& name) {
    std::u32string text;
    for (std::size_t r = 0; r < name.size(); ++r) {
        if (r > 0) {
            text += U"; ";
        }
        for (std::size_t a = 0; a < name[r].size(); ++a) {
            if (a > 0) {
                text += U" + ";
            }
            text += std::u32string(name[r][a].oid.begin(), name[r][a].oid.end());
            text += U'=';
            text += valueText(name[r][a].value);
        }
    }
    return text;
}

std::wstring toWide(const std::u32string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace capi_standin
