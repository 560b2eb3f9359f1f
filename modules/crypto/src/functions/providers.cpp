/*
 * Collects the providers of the session's catalogue that pass the caller's field filters.
 */
#include "crypto_module/functions.h"
#include "crypto_module/listing_filters.h"

#include "crypto_core/crypto_registry.h"
#include "crypto_select/crypto_catalogue.h"

namespace korvo::plugin::module {

std::set<boost::shared_ptr<crypto::IProvider>> providers(const boost::weak_ptr<Session>& session,
                                                         const Fields& fields) {
    std::set<boost::shared_ptr<crypto::IProvider>> result;
    for (const auto& provider : crypto::CryptoCatalogue(session).providers(boost::none)) {
        // The null test must come first, as the filter takes a reference. Empty fields let every
        // non-null provider through.
        if (provider && listing::providerPasses(*provider, fields)) {
            result.insert(provider);
        }
    }
    return result;
}

}  // namespace korvo::plugin::module
