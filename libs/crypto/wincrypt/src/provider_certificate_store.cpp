/*
 * Presents the certificates found in a provider's containers as a certificate store. The first
 * call of handle opens the underlying registry store and copies the provider's certificates into
 * it; adding and deleting change that store only and leave the provider's containers as they are.
 */
#include "wincrypt/provider_certificate_store.h"

#include "shared/converter.h"

#include <boost/log/trivial.hpp>

namespace korvo::plugin::wincrypt {
namespace {

std::string storeName(const boost::shared_ptr<crypto::IProvider>& provider) {
    return provider ? plugin::converter::utf16_to_utf8(provider->name()) : std::string();
}

}  // namespace

// The base class is initialised before provider_, so storeName reads the pointer before it is
// moved from.
ProviderCertificateStore::ProviderCertificateStore(boost::shared_ptr<crypto::IProvider> provider,
                                                   const crypto::ContainerPasswordPrompt* prompt)
    : RegistryCertificateStore(storeName(provider), Type::Provider, prompt), provider_(std::move(provider)) {}

ProviderCertificateStore::~ProviderCertificateStore() = default;

::HCERTSTORE ProviderCertificateStore::handle() const {
    // An open store is returned as it is, so the provider's containers are read once for each
    // opening.
    if (!store().empty()) {
        return store().get();
    }
    const ::HCERTSTORE opened = RegistryCertificateStore::handle();
    if (opened != nullptr && provider_) {
        for (const auto& certificate : provider_->certificates()) {
            addCertificate(*certificate);
        }
    }
    return opened;
}

// The result speaks only for the store; the provider has no part in it.
bool ProviderCertificateStore::addCertificate(const crypto::ICertificate& certificate) const {
    const bool added = RegistryCertificateStore::addCertificate(certificate);
    if (provider_) {
        BOOST_LOG_TRIVIAL(info) << "wincrypt: skipped installing and linking certificate to provider " << name();
    }
    return added;
}

bool ProviderCertificateStore::deleteCertificate(const crypto::ICertificate& certificate) const {
    const bool deleted = RegistryCertificateStore::deleteCertificate(certificate);
    if (provider_) {
        BOOST_LOG_TRIVIAL(info) << "wincrypt: skipped uninstalling and unlinking certificate from provider " << name();
    }
    return deleted;
}

}  // namespace korvo::plugin::wincrypt
