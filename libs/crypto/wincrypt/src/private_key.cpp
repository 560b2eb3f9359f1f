/*
 * Opens the CryptoAPI context behind a certificate's private key and holds a reference to it for
 * the life of the object. The constructor tries the certificate itself, then the provider's copy
 * of it, and has the container unlocked before it keeps the handle. Objects made from a null or
 * foreign certificate have no context, and provider() then returns null.
 */
#include "wincrypt/private_key.h"

#include "backend_internal.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "session/session.h"
#include "shared/converter.h"
#include "wincrypt/certificate.h"
#include "wincrypt/password_prompt.h"
#include "wincrypt/provider.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin::wincrypt {

bool internal::cancelledByUser(DWORD error) {
    return error == ERROR_CANCELLED || error == SCARD_W_CANCELLED_BY_USER;
}

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// A certificate without a context fails here without any API call, so the last error is then not
// set by this function.
bool acquire(const Certificate& certificate, HCRYPTPROV& context, DWORD& keySpec) {
    BOOL callerFree = 0;
    return certificate.context() != nullptr &&
           CryptAcquireCertificatePrivateKey(certificate.context(), 0, nullptr, context.put(), &keySpec, &callerFree) !=
               0;
}

// Separates a user's cancel and a wrong provider type from other failures, so that callers can
// react to them. The error code is read first, before another call can replace it.
[[noreturn]] void raiseAcquisitionError() {
    const DWORD error = GetLastErrorEx();
    if (internal::cancelledByUser(error)) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
    }
    if (error == NTE_BAD_PROV_TYPE) {
        KORVO_THROW(CryptoException(CryptoErrors::WrongProviderTypeForCertificate));
    }
    raiseLastError("CryptAcquireCertificatePrivateKey", BOOST_CURRENT_LOCATION);
}

// Gives null for a missing or foreign certificate as well as for one without a prompt.
const crypto::ContainerPasswordPrompt* promptOf(const boost::shared_ptr<crypto::ICertificate>& certificate) {
    const Certificate* own = certificate ? certificate->asWincrypt() : nullptr;
    return own != nullptr ? own->passwordPrompt() : nullptr;
}

}  // namespace

PrivateKey::PrivateKey(const boost::shared_ptr<crypto::ICertificate>& certificate)
    : PrivateKey(certificate, promptOf(certificate)) {}

PrivateKey::PrivateKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
                       const crypto::ContainerPasswordPrompt* prompt)
    : certificate_(certificate) {
    // Neither this return nor the one for a foreign certificate is an error: the object exists but
    // holds no context.
    if (!certificate_) {
        return;
    }
    const auto link = certificate_->provider(true);
    const Certificate* own = certificate_->asWincrypt();
    if (own == nullptr) {
        return;
    }
    HCRYPTPROV context;
    DWORD keySpec = 0;
    bool acquired = acquire(*own, context, keySpec);
    // The context may not know its key while the CSP's own copy of the certificate, from the container, does.
    boost::shared_ptr<crypto::ICertificate> copy;
    // Needs a linked provider; without one the first failure stands.
    if (!acquired && link) {
        copy = link->certificate(certificate_);
        const Certificate* copied = copy ? copy->asWincrypt() : nullptr;
        acquired = copied != nullptr && acquire(*copied, context, keySpec);
    }
    if (!acquired) {
        raiseAcquisitionError();
    }
    ::HCRYPTPROV handle = context.get();
    // Runs before prov_ is set, so a container that stays locked never yields a usable key object.
    // A null prompt makes unlockContainer() throw instead of returning false.
    if (!unlockContainer(prompt, {Session::instance(), own, handle, std::string()})) {
        raiseLastError("CryptSetProvParam", BOOST_CURRENT_LOCATION);
    }
    // The local context goes away when the constructor ends, so prov_ needs a reference of its
    // own, which the destructor releases. It is assigned only once that reference has been taken.
    KORVO_WINCRYPT_CHECK(CryptContextAddRef, handle, nullptr, 0);
    prov_ = handle;
    keySpec_ = keySpec;
}

PrivateKey::~PrivateKey() {
    if (prov_ != 0) {
        CryptReleaseContext(prov_, 0);
    }
}

boost::shared_ptr<crypto::ICertificate> PrivateKey::certificate() const {
    return certificate_;
}

// Builds a new Provider from the type and names read out of the live context, not from the
// certificate's link.
boost::shared_ptr<crypto::IProvider> PrivateKey::provider() const {
    if (prov_ == 0) {
        return {};
    }
    const std::string container = tools::exportContainerName(prov_);
    // Stays unset when the context reports no container name, which keeps "no container" apart
    // from an empty name.
    boost::optional<std::wstring> named;
    if (!container.empty()) {
        named = converter::cp1251_to_utf16(container);
    }
    return boost::make_shared<Provider>(static_cast<unsigned long>(tools::exportProviderType(prov_)),
                                        converter::cp1251_to_utf16(tools::exportProviderName(prov_)), named);
}

}  // namespace korvo::plugin::wincrypt
