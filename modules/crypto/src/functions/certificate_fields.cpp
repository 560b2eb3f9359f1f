#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

std::map<std::string, std::string> certificateFields(const boost::weak_ptr<Session>& /*session*/,
                                                     const boost::shared_ptr<crypto::ICertificate>& /*certificate*/,
                                                     const std::string& /*store*/,
                                                     const std::set<std::string>& /*fields*/) {
    notAvailableYet("the certificate fields");
}

}  // namespace korvo::plugin::module
