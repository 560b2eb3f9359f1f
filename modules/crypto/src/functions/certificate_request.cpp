#include "crypto_module/certificate_request.h"

#include "crypto_core/csr_creator_params.h"
#include "crypto_core/format/records.h"
#include "crypto_core/i_provider.h"
#include "crypto_module/functions.h"
#include "crypto_module/request_database.h"
#include "crypto_select/crypto_catalogue.h"
#include "crypto_select/crypto_factory.h"
#include "process/crypto_exception.h"

#include "crypto_core/ssl_exception.h"
#include "process/exception.h"
#include "shared/converter.h"
#include "shared/converter_time.h"
#include "shared/hex.h"
#include "shared/log_text.h"
#include "shared/path_registry.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <QDateTime>

namespace korvo::plugin::module {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// OpenSSL and CryptoAPI library failures say little to the page that sent the request: they become the "bad
// request parameters" error, their own text going to the log.
template <class Step>
auto translated(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const ssl::exception::SslException& e) {
        BOOST_LOG_TRIVIAL(error) << "crypto: certificate request failed: " << converter::to_log_text(e.what());
    } catch (const crypto::exception::SystemException& e) {
        BOOST_LOG_TRIVIAL(error) << "crypto: certificate request failed: " << converter::to_log_text(e.what());
    }
    KORVO_THROW(CryptoException(CryptoErrors::InvalidCertificateRequestParameters));
}

// Error 20012 naming the part of the creator's result that is missing.
[[noreturn]] void corrupted(const char* what) {
    const exception::ApplicationException e(exception::ApplicationErrors::outputDataCorrupted);
    exception::setValue(e, what);
    e << exception::Responce_(what);
    KORVO_THROW(e);
}

// Keeps which provider and container hold the new key, so that the certificate issued for the request can be
// installed beside it. A failure here loses only that note: the request itself is answered.
void remember(const crypto::IProvider& provider, const crypto::ICsrCreator::Result& result,
              const boost::filesystem::path& database) {
    try {
        requests::Row row;
        row.publicKey = hex::encode(result.publicKey, "", true);
        row.providerType = static_cast<std::int64_t>(provider.type());
        row.providerName = converter::utf16_to_utf8(provider.name());
        row.container = result.container;
        row.request = result.request;
        row.exportable = result.exportable;
        row.createdAt = QDateTime::currentMSecsSinceEpoch();
        requests::record(database, row);
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: saving data to bd failed, reason: " << converter::to_log_text(e.what());
    }
}

}  // namespace

namespace csr {

boost::shared_ptr<crypto::ICsrCreator::Result> create(const crypto::ICsrCreator& creator,
                                                      const boost::shared_ptr<crypto::CsrCreatorParams>& params) {
    return translated([&] { return creator(params); });
}

boost::shared_ptr<crypto::format::CertificateResponse> answer(
    const crypto::IProvider& provider, const boost::shared_ptr<crypto::ICsrCreator::Result>& result,
    const boost::filesystem::path& database) {
    if (!result || result->request.empty()) {
        corrupted("csr request");
    }
    if (result->container.empty()) {
        corrupted("csr container");
    }
    if (result->publicKey.empty()) {
        corrupted("csr publicKey");
    }
    boost::algorithm::replace_all(result->request, "\r\n", "");
    boost::algorithm::replace_all(result->request, "\n", "");

    remember(provider, *result, database);

    auto response = boost::make_shared<crypto::format::CertificateResponse>();
    response->container = FileInfo({}, result->container);
    response->request = FileInfo(result->request, {});
    response->request.contentEncoding = plugin::constant::encoding_base64;
    response->exportable = converter::to_bool(result->exportable);
    return response;
}

}  // namespace csr

boost::shared_ptr<crypto::format::CertificateResponse> certificateRequest(
    const boost::weak_ptr<Session>& session, const boost::shared_ptr<crypto::format::CertificateRequest>& request) {
    // The parameters resolve the provider; without one they raise 30004.
    const auto params = translated([&] {
        return boost::make_shared<crypto::CsrCreatorParams>(
            crypto::CryptoCatalogue(session).requestProvider(request ? request->provider : std::string()), request);
    });
    crypto::CryptoFactory::Params<crypto::ICsrCreator> creatorParams;
    creatorParams.provider = params->provider;
    const auto creator = crypto::CryptoFactory().impl()->csrCreator(creatorParams);
    // No creator serves the provider: nothing can be made, which is an error, never an empty answer.
    if (!creator) {
        KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
    }
    return csr::answer(*params->provider, csr::create(*creator, params), PathRegistry::databaseFile());
}

}  // namespace korvo::plugin::module
