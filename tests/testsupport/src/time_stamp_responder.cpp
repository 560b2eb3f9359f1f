#include "time_stamp_responder.h"

#include "testsupport/der_edit.h"
#include "testsupport/files.h"
#include "testsupport/gost_engine.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvo::plugin::testsupport {
namespace {

namespace fs = boost::filesystem;

template <typename T, void (*Free)(T*)>
struct Release {
    void operator()(T* handle) const { Free(handle); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Release<T, Free>>;

using Bio = Owned<BIO, BIO_free_all>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Certificate = Owned<X509, X509_free>;
using Extension = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Request = Owned<TS_REQ, TS_REQ_free>;
using Response = Owned<TS_RESP, TS_RESP_free>;
using ResponderContext = Owned<TS_RESP_CTX, TS_RESP_CTX_free>;
using Integer = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using Number = Owned<BIGNUM, BN_free>;
using Algorithm = Owned<X509_ALGOR, X509_ALGOR_free>;
using Object = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;

// The policy of OpenSSL's sample responder configuration; requests of this system ask for none.
constexpr const char* policyOid = "1.2.3.4.1";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("time-stamp authority: " + what + drainOpensslErrors());
}

void check(int result, const std::string& what) {
    if (result <= 0) {
        fail(what);
    }
}

template <typename T>
T* check(T* result, const std::string& what) {
    if (result == nullptr) {
        fail(what);
    }
    return result;
}

Key makeKey(TimeStampResponder::KeyType type) {
    KeyContext context(type == TimeStampResponder::KeyType::rsa
                           ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)
                           : EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, gostEngine()));
    check(context.get(), "key context");
    check(EVP_PKEY_keygen_init(context.get()), "key generation");
    if (type == TimeStampResponder::KeyType::rsa) {
        check(EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048), "RSA key size");
    } else {
        check(EVP_PKEY_CTX_ctrl_str(context.get(), "paramset", "A"), "GOST parameter set");
    }
    EVP_PKEY* generated = nullptr;
    check(EVP_PKEY_keygen(context.get(), &generated), "key generation");
    Key key(generated);
    if (type != TimeStampResponder::KeyType::rsa) {
        // Signing then goes to the gost engine whichever engine is OpenSSL's default at the time.
        check(EVP_PKEY_set1_engine(key.get(), gostEngine()), "key engine");
    }
    return key;
}

const EVP_MD* signingDigest(TimeStampResponder::KeyType type) {
    return type == TimeStampResponder::KeyType::rsa ? EVP_sha256() : gostDigest(NID_id_GostR3411_2012_256);
}

using Extensions = std::vector<std::pair<int, const char*>>;

// A certificate for the key, valid from a day ago for thirty days; self-signed when there is no issuer.
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                            const EVP_MD* digest, const Extensions& extensions) {
    Certificate certificate(check(X509_new(), "certificate"));
    X509* x = certificate.get();
    check(X509_set_version(x, 2), "certificate version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(x), serial), "certificate serial");
    check(X509_gmtime_adj(X509_getm_notBefore(x), -24 * 3600L) != nullptr, "certificate start");
    check(X509_gmtime_adj(X509_getm_notAfter(x), 30 * 24 * 3600L) != nullptr, "certificate end");
    check(X509_set_pubkey(x, key), "certificate key");
    X509_NAME* subject = X509_get_subject_name(x);
    check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Korvo tests"),
                                     -1, -1, 0),
          "certificate subject");
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName),
                                     -1, -1, 0),
          "certificate subject");
    check(X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : subject), "certificate issuer");
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
    X509V3_set_ctx_nodb(&context);
    for (const auto& [nid, value] : extensions) {
        Extension extension(check(X509V3_EXT_conf_nid(nullptr, &context, nid, value), OBJ_nid2sn(nid)));
        check(X509_add_ext(x, extension.get(), -1), OBJ_nid2sn(nid));
    }
    check(X509_sign(x, issuerKey != nullptr ? issuerKey : key, digest), "certificate signature");
    return certificate;
}

std::string toString(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

void writePem(X509* certificate, const fs::path& file) {
    Bio bio(check(BIO_new(BIO_s_mem()), "memory BIO"));
    check(PEM_write_bio_X509(bio.get(), certificate), "certificate PEM");
    writeFile(file, toString(bio.get()));
}

ASN1_INTEGER* nextSerial(TS_RESP_CTX*, void* data) {
    auto* serial = static_cast<std::int64_t*>(data);
    ASN1_INTEGER* result = ASN1_INTEGER_new();
    if (result != nullptr && ASN1_INTEGER_set_int64(result, ++*serial) != 1) {
        ASN1_INTEGER_free(result);
        result = nullptr;
    }
    return result;
}

std::string bytesOf(const ASN1_STRING* string) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
                       static_cast<std::size_t>(ASN1_STRING_length(string)));
}

// The digest the request's imprint names, NID_undef when the body is no request or OpenSSL knows no such digest.
int imprintDigest(const std::string& der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    const Request request(d2i_TS_REQ(nullptr, &in, static_cast<long>(der.size())));
    if (request == nullptr) {
        ERR_clear_error();
        return NID_undef;
    }
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(TS_REQ_get_msg_imprint(request.get())));
    return OBJ_obj2nid(object);
}

void setMessage(TS_MSG_IMPRINT* imprint, const std::string& bytes) {
    check(TS_MSG_IMPRINT_set_msg(imprint, reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                                 static_cast<int>(bytes.size())),
          "imprint message");
}

// The imprint under SHA-256 of the hashed message, or under SHA-512 when the request used SHA-256.
void changeHashAlgorithm(TS_MSG_IMPRINT* imprint, const std::string& hashed) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    const EVP_MD* other = OBJ_obj2nid(object) == NID_sha256 ? EVP_sha512() : EVP_sha256();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    check(EVP_Digest(hashed.data(), hashed.size(), digest, &size, other, nullptr), "digest");
    Algorithm algorithm(check(X509_ALGOR_new(), "algorithm"));
    X509_ALGOR_set_md(algorithm.get(), other);
    check(TS_MSG_IMPRINT_set_algo(imprint, algorithm.get()), "imprint algorithm");
    setMessage(imprint, std::string(reinterpret_cast<const char*>(digest), size));
}

// The request that the answer of the mode is made for: the request itself, or a copy whose imprint or nonce differs.
std::string shapeRequest(const std::string& der, TimeStampResponder::Mode mode) {
    using Mode = TimeStampResponder::Mode;
    if (mode != Mode::otherImprint && mode != Mode::otherHashAlgorithm && mode != Mode::otherNonce) {
        return der;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    Request request(d2i_TS_REQ(nullptr, &in, static_cast<long>(der.size())));
    if (request == nullptr) {
        ERR_clear_error();
        return der;
    }
    TS_MSG_IMPRINT* imprint = TS_REQ_get_msg_imprint(request.get());
    std::string hashed = bytesOf(TS_MSG_IMPRINT_get_msg(imprint));
    if (mode == Mode::otherImprint && !hashed.empty()) {
        hashed.back() = static_cast<char>(hashed.back() ^ 0x01);
        setMessage(imprint, hashed);
    } else if (mode == Mode::otherHashAlgorithm) {
        changeHashAlgorithm(imprint, hashed);
    } else if (mode == Mode::otherNonce) {
        const ASN1_INTEGER* nonce = TS_REQ_get_nonce(request.get());
        Number value(check(nonce != nullptr ? ASN1_INTEGER_to_BN(nonce, nullptr) : BN_new(), "nonce"));
        check(BN_add_word(value.get(), 1), "nonce");
        Integer other(check(BN_to_ASN1_INTEGER(value.get(), nullptr), "nonce"));
        check(TS_REQ_set_nonce(request.get(), other.get()), "nonce");
    }
    unsigned char* out = nullptr;
    const int size = i2d_TS_REQ(request.get(), &out);
    check(size, "request encoding");
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
    OPENSSL_free(out);
    return result;
}

// Flips one bit in the middle of the token's signature value, so that the signature no longer verifies.
void spoilSignature(TS_RESP* response) {
    PKCS7* token = TS_RESP_get_token(response);
    STACK_OF(PKCS7_SIGNER_INFO)* signers = token != nullptr ? PKCS7_get_signer_info(token) : nullptr;
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) == 0) {
        return;
    }
    ASN1_OCTET_STRING* signature = sk_PKCS7_SIGNER_INFO_value(signers, 0)->enc_digest;
    std::string bytes = bytesOf(signature);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    check(ASN1_OCTET_STRING_set(signature, reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size())),
          "signature");
}

// The answer with the authority's certificate in it carrying signature parameters tagged end-of-contents (20 00)
// where it has a NULL: the same length, and nothing the token's signature covers.
void tagParametersEndOfContents(std::string& answer, const std::string& certificate) {
    const std::size_t at = answer.find(certificate);
    const std::string tagged = withSignatureParameters(certificate, std::string("\x20\x00", 2));
    if (at == std::string::npos || tagged.size() != certificate.size() ||
        withSignatureParameters(certificate, std::string("\x05\x00", 2)) != certificate) {
        fail("no certificate with NULL signature parameters in the answer");
    }
    answer.replace(at, certificate.size(), tagged);
}

// Puts the status into the response; statuses other than granted carry no token, as RFC 3161 wants.
void setStatus(TS_RESP* response, long status) {
    check(TS_STATUS_INFO_set_status(TS_RESP_get_status_info(response), static_cast<int>(status)), "status");
    if (status < TS_STATUS_GRANTED || status > TS_STATUS_GRANTED_WITH_MODS) {
        TS_RESP_set_tst_info(response, nullptr, nullptr);
    }
}

}  // namespace

struct TimeStampResponder::State {
    Key rootKey;
    Certificate root;
    Key key;
    Certificate certificate;
    // One responder per accepted digest, keyed by the digest's NID, and under NID_undef one that accepts none.
    // OpenSSL's responder finds the imprint's digest among its list by name, and the gost engine's digest names are
    // in OpenSSL's name map only when the engine was loaded before anything consulted that map: otherwise every
    // engine digest answers to every unknown name, so a 512-bit imprint met the 256-bit digest first and was refused
    // for its length, and an imprint under an unknown OID was granted. Choosing by NID leaves the list no choice.
    std::map<int, ResponderContext> contexts;
    std::int64_t serial = 0;

    // A responder that signs with the authority's key and accepts imprints under the digest, or under none.
    ResponderContext makeContext(const EVP_MD* signing, const EVP_MD* accepted) {
        ResponderContext made(check(TS_RESP_CTX_new(), "responder"));
        TS_RESP_CTX* context = made.get();
        check(TS_RESP_CTX_set_signer_cert(context, certificate.get()), "responder certificate");
        check(TS_RESP_CTX_set_signer_key(context, key.get()), "responder key");
        check(TS_RESP_CTX_set_signer_digest(context, signing), "responder digest");
        Object policy(check(OBJ_txt2obj(policyOid, 1), "policy"));
        check(TS_RESP_CTX_set_def_policy(context, policy.get()), "responder policy");
        if (accepted != nullptr) {
            check(TS_RESP_CTX_add_md(context, accepted), "responder digests");
        }
        check(TS_RESP_CTX_set_accuracy(context, 1, 0, 0), "responder accuracy");
        TS_RESP_CTX_add_flags(context, TS_TSA_NAME);
        TS_RESP_CTX_set_serial_cb(context, &nextSerial, &serial);
        return made;
    }
};

TimeStampResponder::TimeStampResponder(KeyType type, const fs::path& folder)
    : state_(std::make_unique<State>()),
      certificateFile_(folder / "tsa.pem"),
      caCertificateFile_(folder / "tsa-root.pem") {
    State& s = *state_;
    const EVP_MD* digest = signingDigest(type);
    s.rootKey = makeKey(type);
    s.root = makeCertificate(s.rootKey.get(), "Test Time-Stamp Root", 1, nullptr, nullptr, digest,
                             {{NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_key_usage, "critical,keyCertSign,cRLSign"},
                              {NID_subject_key_identifier, "hash"}});
    s.key = makeKey(type);
    s.certificate = makeCertificate(s.key.get(), "Test Time-Stamp Authority", 2, s.root.get(), s.rootKey.get(), digest,
                                    {{NID_basic_constraints, "critical,CA:FALSE"},
                                     {NID_key_usage, "critical,digitalSignature,nonRepudiation"},
                                     {NID_ext_key_usage, "critical,timeStamping"},
                                     {NID_subject_key_identifier, "hash"},
                                     {NID_authority_key_identifier, "keyid:always"}});
    unsigned char* der = nullptr;
    const int size = i2d_X509(s.certificate.get(), &der);
    check(size, "certificate encoding");
    certificateDer_.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    writePem(s.root.get(), caCertificateFile_);
    writePem(s.certificate.get(), certificateFile_);

    for (const EVP_MD* accepted :
         {gostDigest(NID_id_GostR3411_2012_256), gostDigest(NID_id_GostR3411_2012_512), gostDigest(NID_id_GostR3411_94),
          EVP_sha1(), EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
        s.contexts.emplace(EVP_MD_get_type(accepted), s.makeContext(digest, accepted));
    }
    s.contexts.emplace(NID_undef, s.makeContext(digest, nullptr));
}

TimeStampResponder::~TimeStampResponder() = default;

std::string TimeStampResponder::respond(const std::string& request, Mode mode, long pkiStatus) {
    const std::string shaped = shapeRequest(request, mode);
    Bio in(check(BIO_new_mem_buf(shaped.data(), static_cast<int>(shaped.size())), "request BIO"));
    const auto accepting = state_->contexts.find(imprintDigest(shaped));
    TS_RESP_CTX* context =
        (accepting != state_->contexts.end() ? accepting : state_->contexts.find(NID_undef))->second.get();
    Response response(check(TS_RESP_create_response(context, in.get()), "response"));
    // A refused request leaves the reasons in the error queue; the response carries them already.
    ERR_clear_error();
    if (mode == Mode::badSignature) {
        spoilSignature(response.get());
    } else if (mode == Mode::status) {
        setStatus(response.get(), pkiStatus);
    }
    unsigned char* out = nullptr;
    const int size = i2d_TS_RESP(response.get(), &out);
    check(size, "response encoding");
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
    OPENSSL_free(out);
    if (mode == Mode::unwritableSigner) {
        tagParametersEndOfContents(result, certificateDer_);
    }
    return result;
}

}  // namespace korvo::plugin::testsupport
