#include "crypto_core/i_provider.h"
#include "crypto_module/methods.h"
#include "crypto_select/crypto_catalogue.h"

#include "shared/json/binding.h"
#include "shared/message.h"

#include <set>

namespace korvo::plugin::module::method {

std::string algorithms(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    // The whole method data is the provider name: no JSON, no conversion.
    const auto provider = crypto::CryptoCatalogue(session).provider(message->method.data);
    return json_dto::to_json(provider ? provider->algorithms() : std::set<std::string>{});
}

}  // namespace korvo::plugin::module::method
