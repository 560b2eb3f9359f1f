/*
 * Has CryptoAPI build the chain of a certificate and reduces the chain's error bits to a single
 * status. verify() returns that status even when it is an error and throws only when it gets no
 * chain to judge. checkCertificateChain() builds on it and turns every status except the one for
 * no error into an exception carrying the status name. Two tables steer this: one ranks the error
 * bits, the other gives each status its name.
 */
#include "wincrypt/certificate_verifier.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "wincrypt/certificate.h"
#include "wincrypt/wincrypt_api.h"

#include <array>
#include <cstring>
#include <utility>

namespace korvo::plugin::wincrypt {
namespace {

using Status = CertificateVerifier::Status;

// The chain's error bits in the order in which they decide the status: a revoked certificate is reported as
// revoked whatever else is wrong with its chain. Bits not listed here (0x2, the offline-revocation bit 0x1000000)
// never decide.
constexpr std::array<std::pair<DWORD, Status>, 22> priority{{
    {0x4, Status::CERTIFICATE_TRUST_IS_REVOKED},
    {0x1, Status::CERTIFICATE_TRUST_IS_NOT_TIME_VALID},
    {0x10, Status::CERTIFICATE_TRUST_IS_NOT_VALID_FOR_USAGE},
    {0x8, Status::CERTIFICATE_TRUST_IS_NOT_SIGNATURE_VALID},
    {0x20, Status::CERTIFICATE_TRUST_IS_UNTRUSTED_ROOT},
    {0x40, Status::CERTIFICATE_TRUST_REVOCATION_STATUS_UNKNOWN},
    {0x10000, Status::CERTIFICATE_TRUST_IS_PARTIAL_CHAIN},
    {0x80, Status::CERTIFICATE_TRUST_IS_CYCLIC},
    {0x100, Status::CERTIFICATE_TRUST_INVALID_EXTENSION},
    {0x200, Status::CERTIFICATE_TRUST_INVALID_POLICY_CONSTRAINTS},
    {0x400, Status::CERTIFICATE_TRUST_INVALID_BASIC_CONSTRAINTS},
    {0x800, Status::CERTIFICATE_TRUST_INVALID_NAME_CONSTRAINTS},
    {0x1000, Status::CERTIFICATE_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT},
    {0x2000, Status::CERTIFICATE_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT},
    {0x4000, Status::CERTIFICATE_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT},
    {0x8000, Status::CERTIFICATE_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT},
    {0x2000000, Status::CERTIFICATE_TRUST_NO_ISSUANCE_CHAIN_POLICY},
    {0x4000000, Status::CERTIFICATE_TRUST_IS_EXPLICIT_DISTRUST},
    {0x8000000, Status::CERTIFICATE_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT},
    {0x20000, Status::CERTIFICATE_TRUST_CTL_IS_NOT_TIME_VALID},
    {0x40000, Status::CERTIFICATE_TRUST_CTL_IS_NOT_SIGNATURE_VALID},
    {0x80000, Status::CERTIFICATE_TRUST_CTL_IS_NOT_VALID_FOR_USAGE},
}};

// Indexed by the numeric value of Status, so the order has to follow the enum exactly: a status
// inserted there needs its name at the same position here. Some names, such as the first two,
// belong to statuses that the table above never yields.
constexpr std::array<const char*, 27> names{
    "SIGNATURE_VALID",
    "SIGNATURE_NOT_VALID",
    "CERTIFICATE_TRUST_NO_ERROR",
    "CERTIFICATE_TRUST_IS_REVOKED",
    "CERTIFICATE_TRUST_IS_NOT_TIME_VALID",
    "CERTIFICATE_TRUST_IS_NOT_VALID_FOR_USAGE",
    "CERTIFICATE_TRUST_IS_NOT_SIGNATURE_VALID",
    "CERTIFICATE_TRUST_IS_UNTRUSTED_ROOT",
    "CERTIFICATE_TRUST_REVOCATION_STATUS_UNKNOWN",
    "CERTIFICATE_TRUST_IS_PARTIAL_CHAIN",
    "CERTIFICATE_TRUST_IS_CYCLIC",
    "CERTIFICATE_TRUST_INVALID_EXTENSION",
    "CERTIFICATE_TRUST_INVALID_POLICY_CONSTRAINTS",
    "CERTIFICATE_TRUST_INVALID_BASIC_CONSTRAINTS",
    "CERTIFICATE_TRUST_INVALID_NAME_CONSTRAINTS",
    "CERTIFICATE_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT",
    "CERTIFICATE_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT",
    "CERTIFICATE_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT",
    "CERTIFICATE_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT",
    "CERTIFICATE_TRUST_IS_OFFLINE_REVOCATION",
    "CERTIFICATE_TRUST_NO_ISSUANCE_CHAIN_POLICY",
    "CERTIFICATE_TRUST_IS_EXPLICIT_DISTRUST",
    "CERTIFICATE_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT",
    "CERTIFICATE_TRUST_CTL_IS_NOT_TIME_VALID",
    "CERTIFICATE_TRUST_CTL_IS_NOT_SIGNATURE_VALID",
    "CERTIFICATE_TRUST_CTL_IS_NOT_VALID_FOR_USAGE",
    "CERTIFICATE_TRUST_IS_NOT_QUALIFIED",
};

// The first match in table order wins, not the lowest bit. For 0x5 the row of 0x4 stands before
// that of 0x1, so the answer is revoked rather than not time valid. A value with only unlisted
// bits gives the status for no error.
Status statusOf(DWORD errorStatus) {
    for (const auto& [bit, status] : priority) {
        if ((errorStatus & bit) != 0) {
            return status;
        }
    }
    return Status::CERTIFICATE_TRUST_NO_ERROR;
}

}  // namespace

Status CertificateVerifier::verify(const boost::shared_ptr<Certificate>& certificate, DWORD flags) const {
    CERT_CHAIN_PARA parameters;
    // Zeroes ask for no particular key usage and leave the optional fields off. The size set next
    // tells the library which layout of the structure it is given.
    std::memset(&parameters, 0, sizeof parameters);
    parameters.size = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The null arguments select the default chain engine, the current time and no additional
    // certificate store, so validity is judged as of now and not as of some signing time.
    KORVO_WINCRYPT_CHECK(CertGetCertificateChain, nullptr, certificate ? certificate->context() : nullptr, nullptr,
                         nullptr, &parameters, flags, nullptr, &chain);
    // A chain the library does not hand over is no verdict: never report it as a chain without errors.
    if (chain == nullptr) {
        raiseLastError("CertGetCertificateChain", BOOST_CURRENT_LOCATION);
    }
    // Read before the chain is freed, since the memory belongs to the library and is gone after
    // that.
    const Status status = statusOf(chain->trustStatus.errorStatus);
    CertFreeCertificateChain(chain);
    return status;
}

std::string CertificateVerifier::statusToString(Status status) {
    // The index is unsigned, so a negative value turns into a huge one and this single comparison
    // catches values beyond either end of the table.
    const auto index = static_cast<std::size_t>(status);
    return index < names.size() ? names[index] : "unknown status";
}

std::ostream& operator<<(std::ostream& out, CertificateVerifier::Status status) {
    return out << CertificateVerifier::statusToString(status);
}

namespace tools {

// Flags of 0 stand for the default flags here, whereas verify() passes 0 on as it is; a chain
// check without any flags therefore needs verify().
CertificateVerifier::Status checkCertificateChain(const boost::shared_ptr<Certificate>& certificate, DWORD flags) {
    const Status status = CertificateVerifier().verify(certificate, flags != 0 ? flags : defaultChainFlags);
    if (status == Status::CERTIFICATE_TRUST_NO_ERROR) {
        return status;
    }
    // The name goes into the exception twice, as its value and as its message.
    const std::string name = CertificateVerifier::statusToString(status);
    crypto::exception::CryptoException failure(crypto::exception::CryptoErrors::CertificateChainCheckFailed);
    exception::setValue(failure, name);
    KORVO_THROW(failure << exception::Message_(name));
}

}  // namespace tools
}  // namespace korvo::plugin::wincrypt
