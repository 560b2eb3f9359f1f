/*
 * Parses the request, passes its fields and its store name, converted to CP1251, to
 * module::certificates together with the session and the message, and returns the listing as JSON.
 */
#include "crypto_core/format/records.h"
#include "crypto_module/functions.h"
#include "crypto_module/listing.h"
#include "crypto_module/methods.h"

#include "shared/converter.h"
#include "shared/message.h"

namespace korvo::plugin::module::method {

std::string certificates(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    const auto request = crypto::format::readRequest<crypto::format::FindCertificate>(message->method.data);
    return toJson(module::certificates(session, message, request.fields, converter::utf8_to_cp1251(request.store)));
}

}  // namespace korvo::plugin::module::method
