/*
 * Answers with the requested fields of a certificate as JSON. The request is parsed, one that
 * brings neither a path nor content is refused before any loading, and the certificate is then
 * loaded through a local helper and passed to module::certificateFields. The helper folds ordinary
 * load failures into one error code and leaves their cause in the log.
 */
#include "crypto_core/format/records.h"
#include "crypto_module/functions.h"
#include "crypto_module/methods.h"
#include "crypto_module/not_available.h"
#include "crypto_select/certificate_loading.h"

#include "process/crypto_exception.h"

#include "shared/converter.h"
#include "shared/json/binding.h"
#include "shared/log_text.h"
#include "shared/message.h"

#include <boost/log/trivial.hpp>

#include <exception>

namespace korvo::plugin::module::method {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The certificate of the request's bytes; whatever stops it from being read is "certificate not found".
boost::shared_ptr<crypto::ICertificate> tryCertificate(const FileInfo& file) {
    boost::shared_ptr<crypto::ICertificate> certificate;
    try {
        certificate = crypto::tools::certificate(crypto::tools::certificateBytes(file));
    } catch (const NotAvailableYet&) {
        // Passed on unchanged. Handlers are tried in order, so this one has to stay ahead of the
        // general one.
        throw;
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(error) << converter::to_log_text(e.what());
        KORVO_THROW(CryptoException(CryptoErrors::CertificateNotFound));
    }
    // Covers a load that gives null without throwing: the caller gets a non-null pointer or an
    // exception.
    if (!certificate) {
        KORVO_THROW(CryptoException(CryptoErrors::CertificateNotFound));
    }
    return certificate;
}

}  // namespace

std::string certificateFields(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    const auto request = crypto::format::readRequest<crypto::format::CertificateFields>(message->method.data);
    const std::string store = converter::utf8_to_cp1251(request.store);
    if (request.certificate.path.empty() && request.certificate.content.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::CertificateNotFound));
    }
    const auto certificate = tryCertificate(request.certificate);
    return json_dto::to_json(module::certificateFields(session, certificate, store, request.fields));
}

}  // namespace korvo::plugin::module::method
