#pragma once

#include "der.h"
#include "output.h"

#include <cstdint>
#include <string>

namespace capi_standin {

// A structure type argument: a number up to 0xFFFF, else OID text.
struct StructureType {
    std::uintptr_t number = 0;
    std::string oid;

    static StructureType of(const char* type);
    // As fault rules select it: the number in decimal, or the OID.
    std::string selector() const;
};

// The DER that CryptEncodeObject writes for the structure; ERROR_FILE_NOT_FOUND for a type it does not encode,
// CRYPT_E_BAD_ENCODE or a CRYPT_E_INVALID_*_STRING code for a value that cannot be encoded.
Bytes encodeStructure(const StructureType& type, const void* info);
// The flat result of CryptDecodeObject for exactly one element of that type; ERROR_FILE_NOT_FOUND for a type it
// does not decode, CRYPT_E_ASN1_BADTAG for bytes that do not decode.
FlatBuilder decodeStructure(const StructureType& type, const Tlv& element);

}  // namespace capi_standin
