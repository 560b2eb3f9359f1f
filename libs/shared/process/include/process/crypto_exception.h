#pragma once

#include "process/exception.h"
#include "process/export.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace korvo::plugin::crypto::exception {

// Codes of the "Crypto" category.
enum class CryptoErrors : int {
    PrivateKeyNotFound = 30001,
    PublicKeyNotFound = 30002,
    SystemStoreCertificateNotFound = 30003,
    ProviderNotFound = 30004,
    ContainerNotFound = 30005,
    ContextNotFound = 30006,
    AlgorithmParametersNotFound = 30007,
    AlgorithmNotFound = 30008,
    TypeNotFound = 30009,
    StoreNotFound = 30010,
    DeviceNotFound = 30011,
    SignatureTypeNotFound = 30012,
    StoreNotSpecified = 30013,
    CertificateNotFound = 30014,
    AlgorithmNotSpecified = 30015,
    MechanismsNotFound = 30016,
    TokenLoginFailed = 30017,
    CertificateAlreadyInStore = 30018,
    CertificateNotInStore = 30019,
    MechanismNotSupported = 30020,
    AlgorithmNotSupported = 30021,
    SignatureTypeNotSupported = 30022,
    AlgorithmNotSupportedByProvider = 30023,
    InvalidIdentificationKind = 30024,
    InvalidVisualizationPersistent = 30025,
    StoreReadOnly = 30026,
    SignToElementNotFound = 30027,
    ElementToSignNotFound = 30028,
    DigitalSignatureKeyUsageMissing = 30029,
    ProviderNameNotSpecified = 30030,
    CertificateAlreadyInTokenContainer = 30031,
    CertificateInstallFailed = 30032,
    ProviderNotSupported = 30033,
    XmlCryptoProviderNotFound = 30034,
    TokenContainerNotFound = 30035,
    XmlSignatureFailed = 30036,
    XmlCanonicalizationFailed = 30037,
    TokenRestrictions = 30038,
    AlgorithmSetFailed = 30039,
    InvalidContentFormat = 30040,
    InvalidCertificateRequestParameters = 30041,
    TokenLibrariesNotFound = 30042,
    TokenResourcesInitFailed = 30043,
    CertificateDeleteFailed = 30044,
    CertificateDecodeFailed = 30045,
    WrongProviderTypeForCertificate = 30047,
    InvalidAttributeValue = 30048,
    InvalidAttribute = 30049,
    InvalidAttributeType = 30050,
    DuplicateAttribute = 30051,
    PasswordAttemptsExceeded = 30052,
    AccessDenied = 30053,
    CertificatesMissing = 30054,
    CertificateChainCheckFailed = 30055,
    CertificateInvalid = 30056,
};

// Called by the CryptoAPI back end once it has found the provider library at `path`: from then on "System" errors
// carry the library's last error on the calling thread and its text for the code (until then code 0 and no text).
// This library opens the file itself and keeps it open for the life of the process, so a "System" error never calls
// into a back end's copy that a plug-in unload took away. The first call decides; every copy of the back end passes
// the same file.
KORVO_PROCESS_API void installSystemLibrary(const std::string& path);

KORVO_PROCESS_API const std::error_category& cryptoCategory();
// The "System" category: codes of the CryptoAPI provider library.
KORVO_PROCESS_API const std::error_category& systemCategory();
KORVO_PROCESS_API std::error_code make_error_code(CryptoErrors code);
KORVO_PROCESS_API std::error_condition make_error_condition(CryptoErrors code);

// An error of the crypto core and its back ends, usually of the "Crypto" category. Exported like the base, so the
// transport's dispatcher catches it by type whichever deliverable threw it.
class KORVO_PROCESS_API CryptoException : public korvo::plugin::exception::Exception {
public:
    explicit CryptoException(CryptoErrors code);
    explicit CryptoException(const std::error_code& code);
    ~CryptoException() noexcept override;

    // Carries this code of the "Crypto" category.
    bool is(CryptoErrors wanted) const { return code() == make_error_code(wanted); }

    // The message of this error; the XML text of an "Xml" code, or the attached text of a failed XML signature.
    const char* error() const noexcept override;
};

// An error code of the CryptoAPI provider library.
class KORVO_PROCESS_API SystemException : public korvo::plugin::exception::Exception {
public:
    // The library's last error on this thread: make it right after the failing call.
    SystemException();
    explicit SystemException(unsigned long code);
    ~SystemException() noexcept override;

    // "CryptoError: " and the library code as an unsigned 32-bit number.
    const char* error() const noexcept override;
};

}  // namespace korvo::plugin::crypto::exception

namespace std {
template <>
struct is_error_code_enum<korvo::plugin::crypto::exception::CryptoErrors> : true_type {};
}  // namespace std
