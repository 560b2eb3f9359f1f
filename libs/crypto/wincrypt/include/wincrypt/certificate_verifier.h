#pragma once

#include <wincrypt_abi/capi_abi.h>

#include <boost/shared_ptr.hpp>

#include <ostream>
#include <string>

namespace korvo::plugin::wincrypt {

class Certificate;

// Asks the provider library to build and judge a certificate's chain and turns its error bits into one status,
// with a fixed priority among the bits. Holds no state: make one per check.
class CertificateVerifier {
public:
    // The values and their order are public: they travel in error texts and logs.
    enum Status {
        SIGNATURE_VALID = 0,
        SIGNATURE_NOT_VALID,
        CERTIFICATE_TRUST_NO_ERROR,
        CERTIFICATE_TRUST_IS_REVOKED,
        CERTIFICATE_TRUST_IS_NOT_TIME_VALID,
        CERTIFICATE_TRUST_IS_NOT_VALID_FOR_USAGE,
        CERTIFICATE_TRUST_IS_NOT_SIGNATURE_VALID,
        CERTIFICATE_TRUST_IS_UNTRUSTED_ROOT,
        CERTIFICATE_TRUST_REVOCATION_STATUS_UNKNOWN,
        CERTIFICATE_TRUST_IS_PARTIAL_CHAIN,
        CERTIFICATE_TRUST_IS_CYCLIC,
        CERTIFICATE_TRUST_INVALID_EXTENSION,
        CERTIFICATE_TRUST_INVALID_POLICY_CONSTRAINTS,
        CERTIFICATE_TRUST_INVALID_BASIC_CONSTRAINTS,
        CERTIFICATE_TRUST_INVALID_NAME_CONSTRAINTS,
        CERTIFICATE_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT,
        CERTIFICATE_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT,
        CERTIFICATE_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT,
        CERTIFICATE_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
        CERTIFICATE_TRUST_IS_OFFLINE_REVOCATION,
        CERTIFICATE_TRUST_NO_ISSUANCE_CHAIN_POLICY,
        CERTIFICATE_TRUST_IS_EXPLICIT_DISTRUST,
        CERTIFICATE_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT,
        CERTIFICATE_TRUST_CTL_IS_NOT_TIME_VALID,
        CERTIFICATE_TRUST_CTL_IS_NOT_SIGNATURE_VALID,
        CERTIFICATE_TRUST_CTL_IS_NOT_VALID_FOR_USAGE,
        CERTIFICATE_TRUST_IS_NOT_QUALIFIED,
    };

    // The status of the certificate's chain built now with the flags as given: the first error bit of the priority
    // order decides, CERTIFICATE_TRUST_NO_ERROR when none is set. SystemException when the library cannot build a
    // chain.
    Status verify(const boost::shared_ptr<Certificate>& certificate, DWORD flags) const;

    // The status's name; "unknown status" outside the enumeration.
    static std::string statusToString(Status status);
};

std::ostream& operator<<(std::ostream& out, CertificateVerifier::Status status);

namespace tools {

// Revocation from the library's cache only, and no network retrieval: the flags a chain check uses by default.
constexpr DWORD defaultChainFlags = CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;

// CERTIFICATE_TRUST_NO_ERROR when the certificate's chain is free of errors; otherwise CryptoException 30055
// carrying the status's name. Flags 0 mean defaultChainFlags.
CertificateVerifier::Status checkCertificateChain(const boost::shared_ptr<Certificate>& certificate, DWORD flags);

}  // namespace tools

}  // namespace korvo::plugin::wincrypt
