#include "crypto_format/signature.h"
#include "crypto_format/records.h"
#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

#include "shared/message.h"

namespace korvo::plugin::internal {

std::string signature(const boost::weak_ptr<Session>& /*session*/, const boost::shared_ptr<format::Message>& message,
                      bool /*isV2*/) {
    // A malformed request already gets the reader's own error.
    crypto::format::readRequest<crypto::format::Signature>(message->method.data);
    module::notAvailableYet("signing");
}

}  // namespace korvo::plugin::internal
