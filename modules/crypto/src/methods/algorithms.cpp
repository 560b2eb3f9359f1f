#include "crypto_core/i_provider.h"
#include "crypto_module/core_access.h"
#include "crypto_module/methods.h"

#include "shared/json/binding.h"
#include "shared/message.h"

#include <set>

namespace korvo::plugin::module::method {

std::string algorithms(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    // The whole method data is the provider name: no JSON, no conversion.
    const auto provider = core::provider(session, message->method.data);
    return json_dto::to_json(provider ? provider->algorithms() : std::set<std::string>{});
}

}  // namespace korvo::plugin::module::method
