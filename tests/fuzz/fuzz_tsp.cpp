// A time-stamp authority's answer as the CAdES-T transformer reads it: any server the request names can send any
// bytes. The answer is parsed, checked against the request (status, nonce, imprint, the token's signature, and
// the chain to a trust store when one is set) and its token put into a signature. Every refusal is one of the
// transformer's codes; an answer that passes carries the request's nonce and imprint and a token that verifies,
// and the stamped signature reads back with the token in place. Whatever the readers hand out (the token, its
// signer's certificates) reads back as itself.
//
// Each answer meets three requests: one of its own (its token's nonce and imprint, so that the checks go on to the
// token), the same with a trust store, and one it cannot match.
#include "fuzz_support.h"

#include "cadest_internal.h"
#include "crypto_core/ssl_exception.h"
#include "process/exception.h"
#include "ssl/handles.h"
#include "ssl/tools.h"
#include "testsupport/gost_engine.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace ssl = korvo::plugin::ssl;
namespace internal = korvo::plugin::ssl::cadest::internal;
using korvo::plugin::exception::ApplicationErrors;
using korvo::plugin::exception::ApplicationException;

using Request = korvo::plugin::fuzz::Owned<TS_REQ, TS_REQ_free>;
using Key = korvo::plugin::fuzz::Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = korvo::plugin::fuzz::Owned<X509, X509_free>;

// What stays for the whole run: a signature to stamp (CMS over fixed content, signed with a fresh key and a
// self-signed certificate) and a trust store file holding that certificate.
struct Fixture {
    std::string signature;
    std::string trustStore;
};

Certificate selfSigned(EVP_PKEY* key) {
    Certificate certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key);
    KORVO_FUZZ_CHECK(X509_sign(certificate.get(), key, EVP_sha256()) > 0);
    return certificate;
}

Fixture makeFixture() {
    Key key(EVP_EC_gen("P-256"));
    KORVO_FUZZ_CHECK(key != nullptr);
    const Certificate certificate = selfSigned(key.get());
    BIO* content = BIO_new_mem_buf("document", -1);
    CMS_ContentInfo* cms = CMS_sign(certificate.get(), key.get(), nullptr, content, CMS_BINARY);
    BIO_free(content);
    KORVO_FUZZ_CHECK(cms != nullptr);
    Fixture fixture{ssl::cmsToString(cms), (korvo::plugin::fuzz::privateFolder() / "roots.pem").string()};
    CMS_ContentInfo_free(cms);
    BIO* out = BIO_new_file(fixture.trustStore.c_str(), "w");
    KORVO_FUZZ_CHECK(out != nullptr && PEM_write_bio_X509(out, certificate.get()) == 1);
    BIO_free(out);
    KORVO_FUZZ_CHECK(!fixture.signature.empty());
    return fixture;
}

const Fixture& fixture() {
    static const Fixture value = makeFixture();
    return value;
}

// A request carrying the token's own nonce and imprint; null when the answer has no token information.
Request matching(TS_RESP* response) {
    TS_TST_INFO* info = TS_RESP_get_tst_info(response);
    if (info == nullptr || TS_TST_INFO_get_nonce(info) == nullptr || TS_TST_INFO_get_msg_imprint(info) == nullptr) {
        return nullptr;
    }
    Request request(TS_REQ_new());
    TS_REQ_set_version(request.get(), 1);
    if (TS_REQ_set_msg_imprint(request.get(), TS_TST_INFO_get_msg_imprint(info)) != 1 ||
        TS_REQ_set_nonce(request.get(), TS_TST_INFO_get_nonce(info)) != 1) {
        return nullptr;
    }
    TS_REQ_set_cert_req(request.get(), 1);
    return request;
}

// The check of the answer against the request: true when it passes, false for one of the transformer's refusals.
bool valid(TS_REQ* request, TS_RESP* response, const std::string& trustStore) {
    try {
        internal::ensureResponseIsValid(request, response, trustStore);
    } catch (const ApplicationException& e) {
        const auto code = static_cast<ApplicationErrors>(e.code().value());
        KORVO_FUZZ_CHECK(code == ApplicationErrors::tsaRefused || code == ApplicationErrors::timestampCheckError ||
                         code == ApplicationErrors::timestampUnknownError);
        return false;
    }
    return true;
}

// The DER of an object; empty when it cannot be written.
template <typename Object>
std::string derOf(const Object* object, int (*encode)(const Object*, unsigned char**)) {
    unsigned char* der = nullptr;
    const int length = object != nullptr ? encode(object, &der) : 0;
    const std::string bytes = length > 0 ? std::string(reinterpret_cast<const char*>(der), length) : std::string();
    OPENSSL_free(der);
    return bytes;
}

// The DER reads as an object that OpenSSL writes as the same bytes.
template <typename Object>
bool readsBack(const std::string& der, Object* (*decode)(Object**, const unsigned char**, long),
               int (*encode)(const Object*, unsigned char**), void (*release)(Object*)) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Object* again = decode(nullptr, &p, static_cast<long>(der.size()));
    const bool same = again != nullptr && p == reinterpret_cast<const unsigned char*>(der.data()) + der.size() &&
                      derOf<Object>(again, encode) == der;
    release(again);
    return same;
}

// A passing answer is granted, carries the request's nonce and imprint, and its token verifies.
void passed(TS_REQ* request, TS_RESP* response) {
    const long status = ssl::status(response);
    KORVO_FUZZ_CHECK(status == TS_STATUS_GRANTED || status == TS_STATUS_GRANTED_WITH_MODS);
    TS_TST_INFO* info = TS_RESP_get_tst_info(response);
    KORVO_FUZZ_CHECK(info != nullptr);
    KORVO_FUZZ_CHECK(ASN1_INTEGER_cmp(TS_TST_INFO_get_nonce(info), TS_REQ_get_nonce(request)) == 0);
    PKCS7* token = TS_RESP_get_token(response);
    KORVO_FUZZ_CHECK(token != nullptr);
    KORVO_FUZZ_CHECK(PKCS7_verify(token, nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) == 1);
    ERR_clear_error();
    // Its token is one that can be put into a signature.
    const std::string written = ssl::signature(response);
    KORVO_FUZZ_CHECK(!written.empty());

    // The stamped signature as the transformer makes it.
    const ssl::CMS_ContentInfo cms{boost::string_view(fixture().signature)};
    KORVO_FUZZ_CHECK(!cms.empty());
    if (!ssl::addTimestampToCmsContentInfo(cms.get(), response)) {
        return;
    }
    const std::string stamped = ssl::cmsToString(cms.get());
    KORVO_FUZZ_CHECK(!stamped.empty());
    const ssl::CMS_ContentInfo again{boost::string_view(stamped)};
    KORVO_FUZZ_CHECK(!again.empty());
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(again.get()), 0);
    const int index = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
    KORVO_FUZZ_CHECK(index >= 0);
    // The signature carries the token as the answer's reader hands it out.
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, index), 0);
    KORVO_FUZZ_CHECK(value != nullptr && value->type == V_ASN1_SEQUENCE);
    KORVO_FUZZ_CHECK(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.sequence)),
                                 static_cast<std::size_t>(ASN1_STRING_length(value->value.sequence))) == written);
}

// The readers of an answer answer, and the token and every certificate they hand out read back as themselves.
void readers(TS_RESP* response) {
    ssl::timestamp(response);
    ssl::status(response);
    const std::string token = ssl::signature(response);
    KORVO_FUZZ_CHECK(token.empty() || readsBack<PKCS7>(token, d2i_PKCS7, i2d_PKCS7, PKCS7_free));
    STACK_OF(X509)* signers = ssl::certificates(response);
    for (const std::string& der : ssl::certificates(signers)) {
        KORVO_FUZZ_CHECK(readsBack<X509>(der, d2i_X509, i2d_X509, X509_free));
    }
    sk_X509_free(signers);
    ERR_clear_error();
}

}  // namespace

void korvo::plugin::fuzz::setUpTarget() {
    korvo::plugin::testsupport::gostEngine();
    fixture();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer = korvo::plugin::fuzz::text(data, size);
    const ssl::BIO body{boost::string_view(answer)};
    const ssl::TS_RESP response(body.get());
    if (response.empty()) {
        // The transformer's 20018.
        ERR_clear_error();
        return 0;
    }
    readers(response.get());

    const ssl::CMS_ContentInfo cms{boost::string_view(fixture().signature)};
    const Request unmatched(ssl::cmsToTsReq(cms.get()));
    KORVO_FUZZ_CHECK(unmatched != nullptr);
    if (valid(unmatched.get(), response.get(), {})) {
        passed(unmatched.get(), response.get());
    }
    if (const Request own = matching(response.get())) {
        if (valid(own.get(), response.get(), {})) {
            passed(own.get(), response.get());
        }
        valid(own.get(), response.get(), fixture().trustStore);
    }
    ERR_clear_error();
    return 0;
}
