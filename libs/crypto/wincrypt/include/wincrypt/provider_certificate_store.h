#pragma once

#include "crypto_core/i_provider.h"
#include "wincrypt/registry_certificate_store.h"

#include <boost/shared_ptr.hpp>

namespace korvo::plugin::wincrypt {

// The certificates of one CSP's containers in an in-memory store named after the CSP (UTF-8). It is filled once, on
// first use; adding and deleting change only that copy, never a container: installing into a container is the
// certificate's own operation.
class ProviderCertificateStore : public RegistryCertificateStore {
public:
    // Its certificates ask for container passwords through `prompt` (not owned).
    explicit ProviderCertificateStore(boost::shared_ptr<crypto::IProvider> provider,
                                      const crypto::ContainerPasswordPrompt* prompt = nullptr);
    ~ProviderCertificateStore() override;

    bool addCertificate(const crypto::ICertificate& certificate) const override;
    bool deleteCertificate(const crypto::ICertificate& certificate) const override;
    // The in-memory store, filled with the provider's certificates when it is opened.
    ::HCERTSTORE handle() const override;

private:
    boost::shared_ptr<crypto::IProvider> provider_;
};

}  // namespace korvo::plugin::wincrypt
