/*
 * Signs a data stream with the token key that belongs to a certificate. The call operator takes
 * the library, the token's turn, a session and the login in that order, matches the key pair and
 * hands the signing to the token base. As locals these end in reverse: the logout comes first,
 * then the session's close, and the turn is given up last. The attached and detached creators just
 * pass their own flags to this shared one.
 */
#include "cryptoki/signature_factory.h"

#include "crypto_core/device.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/token.h"
#include "session_tools.h"

#include "crypto_core/crypto_tools.h"
#include "crypto_core/i_certificate.h"
#include "process/crypto_exception.h"

#include <mutex>
#include <utility>

namespace korvo::plugin::cryptoki {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

constexpr std::uint16_t digitalSignature = 0x80;
constexpr std::uint32_t cmsDetached = 0x40;

}  // namespace

Creator::Creator(boost::shared_ptr<Device> device, std::uint32_t flags, std::vector<crypto::SignedAttribute> attributes)
    : device(std::move(device)), flags(flags), attributes(std::move(attributes)) {}

namespace binary {

std::unique_ptr<std::stringstream> Creator::operator()(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                       std::istream& data) const {
    const auto library = internal::requireLibrary(device.get());
    const auto lock = internal::exclusive(*device);
    const internal::OpenSession session(*library, *device);
    // Searched before the login and only remembered here: a wrong key usage or algorithm is
    // reported ahead of a missing certificate, and none of the three costs the user a PIN prompt.
    const bool onToken = !internal::findBySerial(*library, session.handle, *certificate).empty();
    const auto usage = certificate->keyUsage();
    // A usage of 0xC0 passes, as 0xC0 & 0x80 is 0x80; 0x40 gives 0 and is refused, like a
    // certificate that states no usage.
    if (!usage || (*usage & digitalSignature) == 0) {
        KORVO_THROW(CryptoException(CryptoErrors::DigitalSignatureKeyUsageMissing));
    }
    if (!crypto::tools::isCertificateAlgorithmSupported(certificate)) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSupported));
    }
    if (!onToken) {
        KORVO_THROW(CryptoException(CryptoErrors::CertificateNotInStore));
    }
    // Set up before the login is tried, so that a failed login or a later exception also ends in
    // the logout.
    const internal::LoggedIn user(*library, session.handle, lock);
    // The PIN prompt and the signing with the token engine are the token base's services.
    const auto* owner = internal::owner(*device);
    if (owner == nullptr || !owner->login(*device, session.handle)) {
        KORVO_THROW(CryptoException(CryptoErrors::TokenLoginFailed));
    }
    const internal::KeyPair pair =
        internal::signingKeyPair(*library, session.handle, *certificate, CryptoErrors::ContainerNotFound);
    // The engine's session and key are freed before the logout and the session's close above.
    return owner->signMessage(*library, session.handle, pair.privateKey, pair.publicKey, *certificate, data,
                              (flags & cmsDetached) != 0, attributes);
}

attached::Creator::Creator(boost::shared_ptr<Device> device, std::vector<crypto::SignedAttribute> attributes)
    : binary::Creator(std::move(device), cmsFlags, std::move(attributes)) {}

detached::Creator::Creator(boost::shared_ptr<Device> device, std::vector<crypto::SignedAttribute> attributes)
    : binary::Creator(std::move(device), cmsFlags, std::move(attributes)) {}

}  // namespace binary

}  // namespace korvo::plugin::cryptoki
