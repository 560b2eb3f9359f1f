/*
 * Forwards to internal::signature with the third argument fixed to true and returns its result
 * unchanged.
 */
#include "crypto_module/functions.h"
#include "crypto_module/methods.h"

namespace korvo::plugin::module::method {

std::string signatureV2(const boost::weak_ptr<Session>& session, const MessagePtr& message, const Settings& settings) {
    return internal::signature(session, message, true, settings);
}

}  // namespace korvo::plugin::module::method
