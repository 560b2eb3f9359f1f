#include "crypto_module/core_access.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module::core {

boost::shared_ptr<crypto::IProvider> provider(const boost::weak_ptr<Session>& /*session*/, const std::string& name) {
    if (name.empty()) {
        return {};
    }
    notAvailableYet("providers by name (crypto registry)");
}

}  // namespace korvo::plugin::module::core
