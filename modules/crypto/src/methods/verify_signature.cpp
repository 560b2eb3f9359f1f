/*
 * Parses the message data into a shared request, has module::verifySignature check it and returns
 * the outcome as converter::to_bool writes it; exceptions pass through to the caller.
 */
#include "crypto_core/format/records.h"
#include "crypto_module/functions.h"
#include "crypto_module/methods.h"

#include "shared/converter_time.h"
#include "shared/message.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin::module::method {

std::string verifySignature(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    const auto request = boost::make_shared<crypto::format::VerifySignature>(
        crypto::format::readRequest<crypto::format::VerifySignature>(message->method.data));
    return converter::to_bool(module::verifySignature(session, request));
}

}  // namespace korvo::plugin::module::method
