/*
 * Lists providers as JSON, handing the request's fields to module::providers along with the
 * session.
 */
#include "crypto_core/format/request_forms.h"
#include "crypto_module/functions.h"
#include "crypto_module/listing.h"
#include "crypto_module/methods.h"

#include "shared/message.h"

namespace korvo::plugin::module::method {

std::string providers(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    // Empty data is no request at all: the whole list.
    const std::string& data = message->method.data;
    // Empty data must not reach readRequest; the request then keeps the values ProvidersRequest
    // starts with.
    const auto request = data.empty() ? crypto::format::ProvidersRequest{}
                                      : crypto::format::readRequest<crypto::format::ProvidersRequest>(data);
    return toJson(module::providers(session, request.fields));
}

}  // namespace korvo::plugin::module::method
