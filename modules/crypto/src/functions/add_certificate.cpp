#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

std::string addCertificate(const boost::weak_ptr<Session>& /*session*/,
                           const boost::shared_ptr<crypto::ICertificate>& /*certificate*/, boost::string_view /*store*/,
                           boost::string_view /*container*/, boost::string_view /*friendlyName*/) {
    notAvailableYet("certificate installation");
}

}  // namespace korvo::plugin::module
