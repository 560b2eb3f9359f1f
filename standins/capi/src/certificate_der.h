#pragma once

#include "der.h"

#include <wincrypt_abi/capi_abi.h>

#include <optional>
#include <vector>

namespace capi_standin {

// The fields of an X.509 certificate as encoded: views into the caller's bytes, never re-encoded.
struct CertificateParts {
    Tlv whole;
    Tlv toBeSigned;
    DWORD version = 0;  // 0 for v1, 2 for v3
    Tlv serial;
    Tlv signatureAlgorithm;
    Tlv issuer;
    Tlv notBefore;
    Tlv notAfter;
    Tlv subject;
    Tlv publicKeyInfo;
    std::optional<Tlv> issuerUniqueId;
    std::optional<Tlv> subjectUniqueId;
    std::vector<Tlv> extensions;  // each Extension SEQUENCE, in certificate order
};

// Exactly one certificate over all `length` bytes; CRYPT_E_ASN1_BADTAG otherwise.
CertificateParts parseCertificate(const std::uint8_t* data, std::size_t length);

}  // namespace capi_standin
