#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

bool verifySignature(const boost::weak_ptr<Session>& /*session*/,
                     const boost::shared_ptr<crypto::format::VerifySignature>& /*request*/) {
    notAvailableYet("signature verification");
}

}  // namespace korvo::plugin::module
