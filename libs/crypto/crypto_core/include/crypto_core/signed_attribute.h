#pragma once

#include <cstdint>
#include <string>

namespace korvo::plugin::crypto {

// One signed attribute of a CMS signature, as every signing back end receives it.
struct SignedAttribute {
    std::string oid;    // dotted OID, aliases already resolved
    std::int32_t type;  // ASN.1 universal tag of the value: 2, 4, 12, 23 or 24
    std::string value;  // the request's text, never empty; hexadecimal digits for an OCTET STRING
};

}  // namespace korvo::plugin::crypto
