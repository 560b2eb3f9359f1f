#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

std::string deleteCertificate(const boost::weak_ptr<Session>& /*session*/,
                              const boost::shared_ptr<crypto::ICertificate>& /*certificate*/,
                              boost::string_view /*store*/) {
    notAvailableYet("certificate deletion");
}

}  // namespace korvo::plugin::module
