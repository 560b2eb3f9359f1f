/*
 * Adds a time stamp to a finished CMS signature. The stream is read whole and parsed, and a
 * request over the first signer's signature value is posted to the authority. The answer is
 * checked against that same request before its token joins the signer's unsigned attributes and
 * the structure is encoded again. A failed step raises an exception, so an unstamped signature is
 * not returned as a result.
 */
#include "ssl/cadest.h"

#include "crypto_core/ssl_exception.h"
#include "ssl/engine.h"
#include "ssl/handles.h"
#include "ssl/tools.h"

#include "cadest_internal.h"
#include "process/exception.h"

#include <istream>
#include <string>

namespace korvo::plugin::ssl::cadest::binary {

namespace {

using plugin::exception::ApplicationErrors;
using plugin::exception::ApplicationException;

// The whole signature; a stream that fails on the way gives no signature a request could be made over.
std::string readAll(std::istream& data) {
    std::string bytes;
    char block[4096];
    // A short last block makes read fail, yet gcount still holds its bytes: 5000 bytes arrive as
    // 4096 and then 904, and the next pass counts 0 and ends the loop.
    while (data.read(block, sizeof block) || data.gcount() > 0) {
        bytes.append(block, static_cast<std::size_t>(data.gcount()));
    }
    // Reaching the end sets only the eof and fail bits, so bad singles out a real read error.
    if (data.bad()) {
        KORVO_THROW(ApplicationException(ApplicationErrors::requestFormatError));
    }
    return bytes;
}

}  // namespace

std::unique_ptr<std::stringstream> Transformer::operator()(const crypto::SignatureFactory::Creator&,
                                                           std::istream& data) const {
    const std::string signature = readAll(data);
    const boost::posix_time::time_duration wait = internal::timeoutOf(timeout);
    internal::checkUrl(url);
    const ENGINE engine;

    const CMS_ContentInfo cms{boost::string_view(signature)};
    // Data that is not CMS, a structure without a signer and an unknown digest all leave the
    // request empty and share the format error below.
    const TS_REQ request(cms.empty() ? nullptr : cmsToTsReq(cms.get()));
    if (request.empty()) {
        KORVO_THROW(ApplicationException(ApplicationErrors::requestFormatError));
    }
    const TS_RESP response(internal::exchange(*this, wait, request.get()));
    internal::ensureResponseIsValid(request.get(), response.get(), trustStore);

    if (!addTimestampToCmsContentInfo(cms.get(), response.get())) {
        KORVO_SSL_RAISE(exception::Codes::TimestampAddFailed);
    }
    const std::string stamped = cmsToString(cms.get());
    if (stamped.empty()) {
        KORVO_SSL_RAISE(exception::Codes::CmsConvertFailed);
    }
    return std::make_unique<std::stringstream>(stamped);
}

}  // namespace korvo::plugin::ssl::cadest::binary
