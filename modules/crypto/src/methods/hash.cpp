/*
 * Computes a hash over the request's file and returns the response as JSON. The file entry is
 * checked first, then the certificate is resolved, and both go to module::hash with the provider
 * and algorithm names. An empty response becomes an outputDataCorrupted exception.
 */
#include "crypto_core/format/records.h"
#include "crypto_module/functions.h"
#include "crypto_module/methods.h"
#include "crypto_select/certificate_loading.h"

#include "process/exception.h"
#include "shared/converter.h"
#include "shared/message.h"

namespace korvo::plugin::module::method {

std::string hash(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    const auto request = crypto::format::readRequest<crypto::format::HashRequest>(message->method.data);
    // Either a path or content is enough; with both empty the request ends here, before the
    // certificate lookup.
    if (request.file.path.empty() && request.file.content.empty()) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::dataNotFound));
    }
    // The provider name stands where the certificate lookup takes a store name; the hash gets it in UTF-8.
    const auto certificate =
        crypto::tools::certificate(session, request.certificate, converter::utf8_to_cp1251(request.provider));
    const auto response = module::hash(session, certificate, request.file, request.provider, request.algorithm);
    if (!response) {
        const exception::ApplicationException e(exception::ApplicationErrors::outputDataCorrupted);
        exception::setValue(e, "hash");
        e << exception::Responce_("hash");
        KORVO_THROW(e);
    }
    return json_dto::to_json(*response);
}

}  // namespace korvo::plugin::module::method
