/*
 * Pairs a certificate's data with the token device it is used on. Questions about the data itself
 * go straight to the wrapped certificate, while those that concern the token go through the
 * device: the container name and installation call its token, and the provider queries build a
 * Provider. The device may be absent, in which case the token calls answer with none or false. The
 * container name is kept once found, under a mutex, because asking the token again would repeat
 * the search.
 */
#include "cryptoki/certificate.h"

#include "cryptoki/provider.h"

#include "crypto_core/device.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/public_key.h"
#include "process/exception.h"
#include "shared/modules/token.h"

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <utility>

namespace korvo::plugin::cryptoki {

Certificate::Certificate(boost::shared_ptr<Device> device, boost::shared_ptr<crypto::ICertificate> certificate)
    : device_(std::move(device)), certificate_(std::move(certificate)) {
    // The member is tested, not the parameter, which the move has left empty. The forwarding
    // methods below dereference certificate_ unchecked and rely on this throw; a null device is
    // accepted here and handled where it is used.
    if (!certificate_) {
        KORVO_THROW(std::invalid_argument("token certificate without certificate data"));
    }
}

Certificate::~Certificate() = default;

const cryptoki::Certificate* Certificate::asCryptoki() const {
    return this;
}

boost::shared_ptr<crypto::IPrivateKey> Certificate::privateKey() const {
    return certificate_->privateKey();
}

boost::shared_ptr<const crypto::PublicKey> Certificate::publicKey() const {
    return certificate_->publicKey();
}

// Each call makes a new Provider, so two results for one certificate are different objects.
boost::shared_ptr<crypto::IProvider> Certificate::provider(bool /*search*/) const {
    return boost::make_shared<Provider>(device_);
}

boost::optional<std::wstring> Certificate::container() const {
    {
        const std::lock_guard<std::mutex> lock(containerMutex_);
        // The copy for the caller is made while the lock is held, so it cannot overlap the
        // assignment below.
        if (container_) {
            return container_;
        }
    }
    if (!device_ || device_->token == nullptr) {
        return boost::none;
    }
    // Asked without the lock: two requests that both find it store the same name.
    auto found = device_->token->findContainer(*device_, *certificate_, nullptr);
    // Only a found name is kept. After a search that finds nothing the next call asks the token
    // again, so a container that appears later is still noticed.
    if (found) {
        const std::lock_guard<std::mutex> lock(containerMutex_);
        container_ = found;
    }
    return found;
}

// The temporary Provider only gives access to the listing, which does not depend on device_.
std::set<boost::shared_ptr<crypto::IProvider>> Certificate::providers(const boost::weak_ptr<Session>& session) const {
    return Provider(device_).providers(session);
}

long Certificate::version() const {
    return certificate_->version();
}

std::string Certificate::raw() const {
    return certificate_->raw();
}

std::string Certificate::issuer() const {
    return certificate_->issuer();
}

std::string Certificate::subject() const {
    return certificate_->subject();
}

std::string Certificate::serialNumber() const {
    return certificate_->serialNumber();
}

std::string Certificate::hashAlgorithm() const {
    return certificate_->hashAlgorithm();
}

std::string Certificate::signatureAlgorithm() const {
    return certificate_->signatureAlgorithm();
}

std::string Certificate::friendlyName() const {
    return certificate_->friendlyName();
}

crypto::CertificateNameInfo Certificate::issuerNameInfo() const {
    return certificate_->issuerNameInfo();
}

crypto::CertificateNameInfo Certificate::subjectNameInfo() const {
    return certificate_->subjectNameInfo();
}

boost::posix_time::ptime Certificate::notBefore() const {
    return certificate_->notBefore();
}

boost::posix_time::ptime Certificate::notAfter() const {
    return certificate_->notAfter();
}

boost::optional<std::uint16_t> Certificate::keyUsage() const {
    return certificate_->keyUsage();
}

boost::optional<std::wstring> Certificate::subjectSignTool() const {
    return certificate_->subjectSignTool();
}

boost::optional<std::wstring> Certificate::issuerSignTool() const {
    return certificate_->issuerSignTool();
}

boost::optional<boost::posix_time::ptime> Certificate::privateKeyNotBefore() const {
    return certificate_->privateKeyNotBefore();
}

boost::optional<boost::posix_time::ptime> Certificate::privateKeyNotAfter() const {
    return certificate_->privateKeyNotAfter();
}

std::vector<std::string> Certificate::enhancedKeyUsage() const {
    return certificate_->enhancedKeyUsage();
}

boost::optional<std::string> Certificate::thumbprint() const {
    return certificate_->thumbprint();
}

// The write goes to this certificate's own device, whichever provider the caller passes.
bool Certificate::install(const crypto::IProvider& /*provider*/, boost::wstring_view container) const {
    if (!device_ || device_->token == nullptr) {
        return false;
    }
    return device_->token->addCertificate(*device_, *certificate_, container);
}

}  // namespace korvo::plugin::cryptoki
