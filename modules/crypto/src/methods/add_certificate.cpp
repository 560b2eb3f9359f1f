/*
 * Reads the request from the message data, builds the certificate from the bytes the request
 * supplies and passes it to module::addCertificate, whose result goes back unchanged.
 */
#include "crypto_core/format/records.h"
#include "crypto_module/functions.h"
#include "crypto_module/methods.h"
#include "crypto_select/certificate_loading.h"

#include "shared/converter.h"
#include "shared/message.h"

namespace korvo::plugin::module::method {

std::string addCertificate(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    const auto request = crypto::format::readRequest<crypto::format::AddCertificate>(message->method.data);
    const std::string store = converter::utf8_to_cp1251(request.store);
    // The request's file entry becomes bytes first and a certificate second; neither step is given
    // the session.
    const auto certificate = crypto::tools::certificate(crypto::tools::certificateBytes(request.certificate));
    // Container and friendly names go on in UTF-8.
    return module::addCertificate(session, certificate, store, request.container, request.friendlyName);
}

}  // namespace korvo::plugin::module::method
