#include "crypto_module/core_access.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module::core {

boost::shared_ptr<crypto::ICertificate> certificate(const std::string& /*raw*/) {
    notAvailableYet("certificates from their bytes (crypto factory)");
}

}  // namespace korvo::plugin::module::core
