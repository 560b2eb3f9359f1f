#include "crypto_module/functions.h"
#include "crypto_module/listing_filters.h"

#include "crypto_core/crypto_registry.h"

namespace korvo::plugin::module {

std::set<boost::shared_ptr<crypto::IProvider>> providers(const boost::weak_ptr<Session>& session,
                                                         const Fields& fields) {
    std::set<boost::shared_ptr<crypto::IProvider>> result;
    for (const auto& provider : crypto::CryptoRegistry(session).impl()->providers(session, boost::none)) {
        if (provider && listing::providerPasses(*provider, fields)) {
            result.insert(provider);
        }
    }
    return result;
}

}  // namespace korvo::plugin::module
