/*
 * Parses the request and returns what module::normalize makes of its file and algorithm, with no
 * session involved.
 */
#include "crypto_core/format/request_forms.h"
#include "crypto_module/functions.h"
#include "crypto_module/methods.h"

#include "process/exception.h"
#include "shared/message.h"

namespace korvo::plugin::module::method {

std::string normalize(const MessagePtr& message) {
    const auto request = crypto::format::readRequest<crypto::format::NormalizeRequest>(message->method.data);
    // A file with only one of path and content filled passes; with both empty the exception
    // carries the file entry itself.
    if (request.file.path.empty() && request.file.content.empty()) {
        const exception::ApplicationException e(exception::ApplicationErrors::fileNotFound);
        exception::setValue(e, request.file);
        e << exception::Info_(request.file);
        KORVO_THROW(e);
    }
    return module::normalize(request.file, request.algorithm);
}

}  // namespace korvo::plugin::module::method
