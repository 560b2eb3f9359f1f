// PKCS#10 requests from the "certificateRequest" method data: the request record is read, its texts become the
// request parameters as the method passes them on (a CP1251 subject of "name=value" items, ";"-separated lists of
// usages, OIDs and names), and the OpenSSL back end builds and signs the request. Building fails only with its own
// codes; a request it returns is one line of base64 whose DER is a PKCS#10 request that verifies with the key,
// carrying one subject entry per item of the subject.
#include "fuzz_support.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/csr_creator_params.h"
#include "crypto_core/format/records.h"
#include "crypto_core/interpreter.h"
#include "crypto_core/ssl_exception.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/base64.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/json/binding.h"
#include "shared/tools.h"
#include "shared/user_agent.h"
#include "ssl/csr.h"
#include "testsupport/gost_engine.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/make_shared.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace korvo::plugin;
using Params = crypto::CsrCreatorParams;

// The key pair the token would make: GOST R 34.10-2012 256-bit, signing through the gost engine.
EVP_PKEY* key() {
    static EVP_PKEY* const made = [] {
        ENGINE* engine = testsupport::gostEngine();
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, engine);
        EVP_PKEY* generated = nullptr;
        KORVO_FUZZ_CHECK(context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
                         EVP_PKEY_CTX_ctrl_str(context, "paramset", "A") > 0 &&
                         EVP_PKEY_keygen(context, &generated) == 1 && EVP_PKEY_set1_engine(generated, engine) == 1);
        EVP_PKEY_CTX_free(context);
        return generated;
    }();
    return made;
}

std::vector<std::string> listOf(const std::string& text) {
    const char separators[] = {constant::value_separator, '\0'};
    return text.empty() ? std::vector<std::string>() : tools::split(text, separators);
}

// The record's texts as the request parameters carry them to the back end.
boost::shared_ptr<Params> paramsOf(const crypto::format::CertificateRequest& request) {
    auto params = boost::make_shared<Params>();
    params->userAgent = boost::make_shared<UserAgent>("", "alice", "pc1", "signer.exe");
    params->subject = converter::utf8_to_cp1251(request.subject);
    params->subjectSignTool = "КриптоПро CSP";
    params->userPrincipalName = request.userPrincipalName;
    params->identificationKind = crypto::Interpreter::interpret(request.identificationKind);
    params->attributeOids = listOf(request.attributeOids);
    params->extendedKeyUsageOids = listOf(request.extendedKeyUsageOids);
    params->subjectAlternativeNames = listOf(request.subjectAlternativeNames);
    params->certificatePolicies = listOf(request.certificatePolicies);
    for (const auto& usage : listOf(request.keyUsage)) {
        const auto found = crypto::constant::key_usages.left.find(crypto::Interpreter::interpret(usage));
        if (found != crypto::constant::key_usages.left.end()) {
            params->keyUsage |= static_cast<std::uint64_t>(found->second);
        }
    }
    if (!request.validityPeriod.empty() || !request.validityPeriodUnits.empty()) {
        params->nameValuePairs.emplace_back("ValidityPeriod", request.validityPeriod);
        params->nameValuePairs.emplace_back("ValidityPeriodUnits", request.validityPeriodUnits);
    }
    return params;
}

// The request the back end returned: base64 on one line of a PKCS#10 request signed with the key.
void accepted(const std::string& text, const Params& params) {
    KORVO_FUZZ_CHECK(!text.empty() && text.find_first_of("\r\n-") == std::string::npos);
    const std::string der = base64::decode(text);
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    const std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(
        d2i_X509_REQ(nullptr, &in, static_cast<long>(der.size())), X509_REQ_free);
    KORVO_FUZZ_CHECK(request != nullptr);
    KORVO_FUZZ_CHECK(X509_REQ_verify(request.get(), key()) == 1);
    const char items[] = {constant::value_separator, '\0'};
    const char pair[] = {constant::kv_separator, '\0'};
    KORVO_FUZZ_CHECK(X509_NAME_entry_count(X509_REQ_get_subject_name(request.get())) ==
                     static_cast<int>(tools::split(params.subject, items, pair).size()));
}

void build(const boost::shared_ptr<Params>& params) {
    std::string text;
    try {
        text = ssl::createCsr(key(), params);
    } catch (const ssl::exception::SslException& e) {
        // A value or an extension that cannot be built; signing and output never fail for a good key.
        KORVO_FUZZ_CHECK(e.code().value() == static_cast<int>(ssl::exception::Codes::ValueSetFailed));
        ERR_clear_error();
        return;
    } catch (const crypto::exception::CryptoException& e) {
        KORVO_FUZZ_CHECK(e.code().value() ==
                         static_cast<int>(crypto::exception::CryptoErrors::InvalidIdentificationKind));
        return;
    }
    accepted(text, *params);
}

}  // namespace

void korvo::plugin::fuzz::setUpTarget() {
    key();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    crypto::format::CertificateRequest request;
    try {
        request = crypto::format::readRequest<crypto::format::CertificateRequest>(fuzz::text(data, size));
    } catch (const json_dto::ex_t&) {
        return 0;
    }
    boost::shared_ptr<Params> params;
    try {
        params = paramsOf(request);
    } catch (const exception::ApplicationException& e) {
        // A subject that CP1251 cannot hold.
        KORVO_FUZZ_CHECK(e.code().value() == static_cast<int>(exception::ApplicationErrors::unsupportedConversion));
        return 0;
    }
    build(params);
    return 0;
}
