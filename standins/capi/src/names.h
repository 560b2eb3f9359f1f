#pragma once

#include "der.h"

#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// One attribute of a distinguished name: its type and its value element, as encoded.
struct NameAttribute {
    std::string oid;
    Tlv value;
};
using Rdn = std::vector<NameAttribute>;

// The RDNs of a Name, in encoded order; CRYPT_E_ASN1_BADTAG when the bytes are not one Name.
std::vector<Rdn> parseName(const std::uint8_t* data, std::size_t length);
// An attribute value as text: string types decoded to Unicode, any other type "#" and the upper-case hex of
// its DER.
std::u32string valueText(const Tlv& value);
// "<oid>=<value>" per attribute, " + " within an RDN, "; " between RDNs, never quoted or escaped.
std::u32string nameText(const std::vector<Rdn>& name);

// Code points of string content: 8-bit strings byte by byte, BMPString as UTF-16BE, UniversalString as UTF-32BE,
// UTF8String as UTF-8; nullopt when the content is malformed for its type or the tag is not a string type.
std::optional<std::u32string> stringValue(const Tlv& value);

std::wstring toWide(const std::u32string& text);

}  // namespace capi_standin
