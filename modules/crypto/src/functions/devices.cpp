#include "crypto_module/functions.h"
#include "crypto_module/listing_filters.h"

#include "crypto_core/device.h"
#include "cryptoki/token.h"

namespace korvo::plugin::module {

std::set<boost::shared_ptr<cryptoki::Device>> devices(const boost::weak_ptr<Session>& session, const Fields& fields,
                                                      const std::string& store) {
    // A listing of every device is the user looking for a token just plugged in: ask the tokens afresh.
    if (store.empty()) {
        cryptoki::Token::resetCache(session);
    }
    std::set<boost::shared_ptr<cryptoki::Device>> result;
    for (const auto& device : cryptoki::Token::devices(session, store)) {
        if (device && listing::devicePasses(*device, fields)) {
            result.insert(device);
        }
    }
    return result;
}

}  // namespace korvo::plugin::module
