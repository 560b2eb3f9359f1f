#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

boost::shared_ptr<crypto::format::CertificateResponse> certificateRequest(
    const boost::weak_ptr<Session>& /*session*/,
    const boost::shared_ptr<crypto::format::CertificateRequest>& /*request*/) {
    notAvailableYet("certificate requests");
}

}  // namespace korvo::plugin::module
