#include "cadest_internal.h"

#include "crypto_core/ssl_exception.h"
#include "ssl/handles.h"
#include "ssl/tools.h"

#include "process/exception.h"
#include "shared/network.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <limits>

namespace korvo::plugin::ssl::cadest::internal {

namespace {

using plugin::exception::ApplicationErrors;
using plugin::exception::ApplicationException;

[[noreturn]] void refuse(ApplicationErrors code, const char* function, int line) {
    ::boost::throw_exception(ApplicationException(code), ::boost::source_location(__FILE__, line, function));
}

#define KORVO_TSA_REFUSE(code) refuse((code), __func__, __LINE__)

// The largest answer taken from an authority.
constexpr std::size_t maxAnswer = 1048576;

// The certificates of a PEM file, or of every PEM file of a folder (other files are passed over); false when none
// is loaded, so that an empty or unreadable store trusts nobody.
bool loadTrusted(::X509_STORE* store, const std::string& trustStore) {
    boost::system::error_code error;
    if (!boost::filesystem::is_directory(trustStore, error)) {
        return X509_STORE_load_file(store, trustStore.c_str()) == 1;
    }
    bool loaded = false;
    for (boost::filesystem::directory_iterator entry(trustStore, error), end; !error && entry != end;
         entry.increment(error)) {
        if (boost::filesystem::is_regular_file(entry->status()) &&
            X509_STORE_load_file(store, entry->path().c_str()) == 1) {
            loaded = true;
        }
    }
    return loaded;
}

// The chain of the token's signer to one of the store's roots, for time stamping, with the signing-certificate
// attribute naming that signer.
bool chainVerifies(::PKCS7* token, const std::string& trustStore) {
    X509_STORE store(X509_STORE_new());
    if (store.empty() || !loadTrusted(store.get(), trustStore)) {
        return false;
    }
    const TS_VERIFY_CTX context(TS_VERIFY_CTX_new());
    if (context.empty()) {
        return false;
    }
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_SIGNATURE);
    // The context owns the store from here on.
    TS_VERIFY_CTX_set_store(context.get(), store.detach());
    return TS_RESP_verify_token(context.get(), token) == 1;
}

// A part of the token that must be the request's own: missing, an unknown answer; another, a failed check.
template <class T>
void ensureSame(const T* token, const T* asked, int (*compare)(const T*, const T*)) {
    if (token == nullptr || asked == nullptr) {
        KORVO_TSA_REFUSE(ApplicationErrors::timestampUnknownError);
    }
    if (compare(token, asked) != 0) {
        KORVO_TSA_REFUSE(ApplicationErrors::timestampCheckError);
    }
}

}  // namespace

boost::posix_time::time_duration timeoutOf(long seconds) {
    constexpr long long perSecond = 1000000;
    if (seconds < 0 || seconds > std::numeric_limits<long long>::max() / perSecond) {
        throw boost::numeric::positive_overflow();
    }
    return boost::posix_time::microseconds(static_cast<long long>(seconds) * perSecond);
}

void checkUrl(const std::string& url) {
    const auto schemeEnd = url.find("://");
    const std::string scheme = schemeEnd == std::string::npos ? std::string() : url.substr(0, schemeEnd);
    const bool web = boost::algorithm::iequals(scheme, "http") || boost::algorithm::iequals(scheme, "https");
    if (!web || url.size() == schemeEnd + 3) {
        const ApplicationException error(ApplicationErrors::requestFormatError);
        plugin::exception::setValue(error, url);
        KORVO_THROW(error);
    }
}

TS_RESP exchange(const crypto::CadesT& authority, const boost::posix_time::time_duration& timeout, TS_req_st* request) {
    const std::string query = tsReqToString(request);
    if (query.empty()) {
        KORVO_SSL_RAISE(exception::Codes::GeneralError);
    }
    std::string answer;
    try {
        answer = network::post(authority.url, query, authority.contentType, timeout, maxAnswer);
    } catch (const network::exception::AnswerTooLargeError&) {
        // No time-stamp response comes near this size: the authority is not answering as one.
        KORVO_TSA_REFUSE(ApplicationErrors::timestampUnknownError);
    }
    const BIO body{boost::string_view(answer)};
    TS_RESP response(body.get());
    if (response.empty()) {
        KORVO_TSA_REFUSE(ApplicationErrors::timestampUnknownError);
    }
    return response;
}

void ensureResponseIsValid(TS_req_st* request, TS_resp_st* response, const std::string& trustStore) {
    TS_STATUS_INFO* statusInfo = TS_RESP_get_status_info(response);
    const ::ASN1_INTEGER* status = statusInfo != nullptr ? TS_STATUS_INFO_get0_status(statusInfo) : nullptr;
    if (status == nullptr) {
        KORVO_TSA_REFUSE(ApplicationErrors::timestampUnknownError);
    }
    const long value = ASN1_INTEGER_get(status);
    if (value == TS_STATUS_REJECTION) {
        KORVO_TSA_REFUSE(ApplicationErrors::tsaRefused);
    }
    if (value != TS_STATUS_GRANTED && value != TS_STATUS_GRANTED_WITH_MODS) {
        KORVO_TSA_REFUSE(ApplicationErrors::timestampUnknownError);
    }

    TS_TST_INFO* info = TS_RESP_get_tst_info(response);
    if (info == nullptr) {
        KORVO_TSA_REFUSE(ApplicationErrors::timestampUnknownError);
    }
    ensureSame(TS_TST_INFO_get_nonce(info), TS_REQ_get_nonce(request), ASN1_INTEGER_cmp);
    // The token stamps what was asked: the request's digest algorithm and digest.
    ::TS_MSG_IMPRINT* requestImprint = TS_REQ_get_msg_imprint(request);
    ::TS_MSG_IMPRINT* tokenImprint = TS_TST_INFO_get_msg_imprint(info);
    if (requestImprint == nullptr || tokenImprint == nullptr) {
        KORVO_TSA_REFUSE(ApplicationErrors::timestampUnknownError);
    }
    ensureSame(TS_MSG_IMPRINT_get_algo(tokenImprint), TS_MSG_IMPRINT_get_algo(requestImprint), X509_ALGOR_cmp);
    ensureSame(TS_MSG_IMPRINT_get_msg(tokenImprint), TS_MSG_IMPRINT_get_msg(requestImprint), ASN1_OCTET_STRING_cmp);

    ::PKCS7* token = TS_RESP_get_token(response);
    if (token == nullptr) {
        KORVO_TSA_REFUSE(ApplicationErrors::timestampUnknownError);
    }
    // The signer's certificate comes from the token itself.
    const bool signed_ = PKCS7_verify(token, nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) == 1;
    const bool chained = signed_ && (trustStore.empty() || chainVerifies(token, trustStore));
    // OpenSSL's lines of a refused token belong to no later failure.
    ERR_clear_error();
    // The token goes into the signature as OpenSSL writes it: one that does not read back so (a certificate that
    // OpenSSL reads but writes as bytes no reader takes) would leave a signature whose time stamp nobody can read.
    if (!chained || signature(response).empty()) {
        KORVO_TSA_REFUSE(ApplicationErrors::timestampCheckError);
    }
}

}  // namespace korvo::plugin::ssl::cadest::internal
