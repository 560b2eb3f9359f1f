/*
 * Turns the message data into a shared request record, passes it to module::certificateRequest and
 * writes the record that comes back as JSON, with an empty result raised as an outputDataCorrupted
 * exception.
 */
#include "crypto_core/format/records.h"
#include "crypto_module/functions.h"
#include "crypto_module/methods.h"

#include "process/exception.h"
#include "shared/message.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin::module::method {

std::string certificateRequest(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    const auto request = boost::make_shared<crypto::format::CertificateRequest>(
        crypto::format::readRequest<crypto::format::CertificateRequest>(message->method.data));
    const auto response = module::certificateRequest(session, request);
    if (!response) {
        // No creator, or a creator without a result: there is no response to write.
        const exception::ApplicationException e(exception::ApplicationErrors::outputDataCorrupted);
        exception::setValue(e, "certificate request");
        e << exception::Responce_("certificate request");
        KORVO_THROW(e);
    }
    // The dereference relies on the check above, which leaves by exception when there is no
    // response.
    return json_dto::to_json(*response);
}

}  // namespace korvo::plugin::module::method
