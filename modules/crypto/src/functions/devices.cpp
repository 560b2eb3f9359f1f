#include "crypto_module/functions.h"
#include "crypto_module/listing_filters.h"

#include "crypto_core/device.h"
#include "crypto_select/crypto_catalogue.h"

namespace korvo::plugin::module {

std::set<boost::shared_ptr<cryptoki::Device>> devices(const boost::weak_ptr<Session>& session, const Fields& fields,
                                                      const std::string& store) {
    // A listing of every device is the user looking for a token just plugged in: ask the tokens afresh.
    const crypto::CryptoCatalogue catalogue(session);
    if (store.empty()) {
        catalogue.resetTokens();
    }
    std::set<boost::shared_ptr<cryptoki::Device>> result;
    for (const auto& device : catalogue.devices(store)) {
        if (device && listing::devicePasses(*device, fields)) {
            result.insert(device);
        }
    }
    return result;
}

}  // namespace korvo::plugin::module
