/*
 * Resolves the request's certificate through the session and then has it deleted; the store name
 * is converted to CP1251 once, and that one string serves both the lookup and the deletion.
 */
#include "crypto_core/format/request_forms.h"
#include "crypto_module/functions.h"
#include "crypto_module/methods.h"
#include "crypto_select/certificate_loading.h"

#include "shared/converter.h"
#include "shared/message.h"

namespace korvo::plugin::module::method {

std::string deleteCertificate(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    const auto request = crypto::format::readRequest<crypto::format::DeleteCertificateRequest>(message->method.data);
    const std::string store = converter::utf8_to_cp1251(request.store);
    return module::deleteCertificate(session, crypto::tools::certificate(session, request.certificate, store), store);
}

}  // namespace korvo::plugin::module::method
