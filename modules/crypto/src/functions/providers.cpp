#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

std::set<boost::shared_ptr<crypto::IProvider>> providers(const boost::weak_ptr<Session>& /*session*/,
                                                         const Fields& /*fields*/) {
    notAvailableYet("the provider listing");
}

}  // namespace korvo::plugin::module
