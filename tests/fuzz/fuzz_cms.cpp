// CMS SignedData as the OpenSSL back end reads it to put a time stamp on a signature: the time-stamp request over
// the first signer's signature value, the signature value itself, a signed attribute added to the first signer,
// and the structure written back. A request that is made names version 1, asks for the authority's certificate,
// carries a nonce and imprints the digest of the signature value under the signer's own digest algorithm.
#include "fuzz_support.h"

#include "crypto_core/ssl_exception.h"
#include "process/exception.h"
#include "ssl/handles.h"
#include "ssl/tools.h"
#include "testsupport/gost_engine.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

namespace ssl = korvo::plugin::ssl;
using korvo::plugin::fuzz::text;
using Codes = ssl::exception::Codes;

using Request = korvo::plugin::fuzz::Owned<TS_REQ, TS_REQ_free>;

bool coded(const ssl::exception::SslException& e, std::initializer_list<Codes> codes) {
    for (const Codes code : codes) {
        if (e.code().value() == static_cast<int>(code)) {
            return true;
        }
    }
    return false;
}

std::string bytesOf(const ASN1_STRING* string) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
                       static_cast<std::size_t>(ASN1_STRING_length(string)));
}

// The digest of the first signer's signature value under the signer's digest algorithm, as OpenSSL computes it.
std::string expectedImprint(CMS_ContentInfo* cms, const EVP_MD*& digest) {
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    X509_ALGOR* algorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &algorithm, nullptr);
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    digest = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(object)));
    KORVO_FUZZ_CHECK(digest != nullptr);
    const std::string value = bytesOf(CMS_SignerInfo_get0_signature(signer));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    KORVO_FUZZ_CHECK(EVP_Digest(value.data(), value.size(), out, &size, digest, nullptr) == 1);
    return std::string(reinterpret_cast<const char*>(out), size);
}

void timeStampRequest(CMS_ContentInfo* cms) {
    Request request;
    try {
        request.reset(ssl::cmsToTsReq(cms));
    } catch (const ssl::exception::SslException& e) {
        KORVO_FUZZ_CHECK(
            coded(e, {Codes::DigestFailed, Codes::AlgorithmSetFailed, Codes::MessageSetFailed, Codes::ValueSetFailed}));
        return;
    }
    if (!request) {
        return;
    }
    const std::string der = ssl::tsReqToString(request.get());
    KORVO_FUZZ_CHECK(!der.empty());
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    const Request parsed(d2i_TS_REQ(nullptr, &in, static_cast<long>(der.size())));
    KORVO_FUZZ_CHECK(parsed != nullptr);
    KORVO_FUZZ_CHECK(TS_REQ_get_version(parsed.get()) == 1 && TS_REQ_get_cert_req(parsed.get()) == 1);
    KORVO_FUZZ_CHECK(TS_REQ_get_nonce(parsed.get()) != nullptr);
    TS_MSG_IMPRINT* imprint = TS_REQ_get_msg_imprint(parsed.get());
    const EVP_MD* digest = nullptr;
    KORVO_FUZZ_CHECK(bytesOf(TS_MSG_IMPRINT_get_msg(imprint)) == expectedImprint(cms, digest));
    const ASN1_OBJECT* named = nullptr;
    X509_ALGOR_get0(&named, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    KORVO_FUZZ_CHECK(OBJ_obj2nid(named) == EVP_MD_get_type(digest));
}

// Written back, the structure is OpenSSL's whole encoding of it, never a part, and reads as itself wherever OpenSSL
// reads its own encoding again: a parsed structure whose attribute values are malformed can be written in a form
// OpenSSL no longer parses (`openssl cms -cmsout` does the same), which is the library's, not ours to promise.
void encoding(CMS_ContentInfo* cms) {
    const std::string der = ssl::cmsToString(cms);
    if (der.empty()) {
        ERR_clear_error();
        return;
    }
    unsigned char* whole = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &whole);
    KORVO_FUZZ_CHECK(length > 0 && std::string(reinterpret_cast<const char*>(whole), length) == der);
    OPENSSL_free(whole);
    const ssl::CMS_ContentInfo again{boost::string_view(der)};
    if (again.empty()) {
        ERR_clear_error();
        return;
    }
    KORVO_FUZZ_CHECK(ssl::cmsToString(again.get()) == der);
}

// A signed attribute for the first signer, as the signature requests' attributes are added.
void signedAttribute(CMS_ContentInfo* cms, const std::string& oid) {
    const korvo::plugin::fuzz::Owned<ASN1_TYPE, ASN1_TYPE_free> value(ASN1_TYPE_new());
    ASN1_STRING* string = ASN1_UTF8STRING_new();
    ASN1_STRING_set(string, "korvo", 5);
    ASN1_TYPE_set(value.get(), V_ASN1_UTF8STRING, string);
    try {
        const bool added = ssl::addSignedAttributeToCmsContentInfo(cms, oid, value.get());
        KORVO_FUZZ_CHECK(!added || ssl::cmsToAsn(cms) != nullptr);
    } catch (const ssl::exception::SslException& e) {
        KORVO_FUZZ_CHECK(coded(e, {Codes::SignedAttributeAddFailed}));
    }
    ERR_clear_error();
    encoding(cms);
}

}  // namespace

void korvo::plugin::fuzz::setUpTarget() {
    korvo::plugin::testsupport::gostEngine();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string der = text(data, size);
    const ssl::CMS_ContentInfo cms{boost::string_view(der)};
    if (cms.empty()) {
        ERR_clear_error();
        return 0;
    }
    const bool signer = ssl::cmsToAsn(cms.get()) != nullptr;
    timeStampRequest(cms.get());
    KORVO_FUZZ_CHECK(signer == (ssl::cmsToAsn(cms.get()) != nullptr));
    encoding(cms.get());
    // The signature's attributes name their OIDs in the request: a dotted one, and one that is not.
    signedAttribute(cms.get(), "1.2.840.113549.1.9.5");
    signedAttribute(cms.get(), size % 2 == 0 ? "signingTime" : "");
    ERR_clear_error();
    return 0;
}
