#include "wincrypt/certificate.h"

#include "crypto_errors/crypto_exception.h"

namespace korvo::plugin::wincrypt {

boost::shared_ptr<crypto::IPrivateKey> Certificate::privateKey() const {
    const std::lock_guard<std::mutex> lock(cacheMutex_);
    if (!privateKey_) {
        // This back end builds no private key of its own yet: signing goes through the key's provider context.
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::PrivateKeyNotFound));
    }
    return privateKey_;
}

boost::shared_ptr<crypto::IProvider> Certificate::provider(bool) const {
    const std::lock_guard<std::mutex> lock(cacheMutex_);
    return provider_;
}

std::set<boost::shared_ptr<crypto::IProvider>> Certificate::providers(const boost::weak_ptr<Session>&) const {
    return {};
}

bool Certificate::install(const crypto::IProvider&, boost::wstring_view) const {
    return false;
}

}  // namespace korvo::plugin::wincrypt
