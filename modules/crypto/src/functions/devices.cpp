#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

std::set<boost::shared_ptr<cryptoki::Device>> devices(const boost::weak_ptr<Session>& /*session*/,
                                                      const Fields& /*fields*/, const std::string& /*store*/) {
    notAvailableYet("the token listing");
}

}  // namespace korvo::plugin::module
