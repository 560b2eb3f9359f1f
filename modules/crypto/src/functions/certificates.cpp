#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

std::set<boost::shared_ptr<crypto::ICertificate>> certificates(const boost::weak_ptr<Session>& /*session*/,
                                                               const boost::shared_ptr<format::Message>& /*message*/,
                                                               const Fields& /*fields*/, const std::string& /*store*/) {
    notAvailableYet("the certificate listing");
}

}  // namespace korvo::plugin::module
