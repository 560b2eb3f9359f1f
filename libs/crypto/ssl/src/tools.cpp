/*
 * Converts between OpenSSL's structures and plain strings, and carries a signature through
 * timestamping. cmsToTsReq builds a request over the first signer's signature value; once the
 * reply is parsed, status, timestamp and certificates read it, and addTimestampToCmsContentInfo
 * stores its token beside that signature. Most readers answer missing input with an empty or null
 * result, while hashing and request building raise ssl exceptions. Raw requests returned here
 * belong to the caller, but the signature from cmsToAsn and the certificates inside a returned
 * stack stay with the structure they came from.
 */
#include "ssl/tools.h"

#include "crypto_core/ssl_exception.h"
#include "ssl/handles.h"

#include "error_mark.h"
#include "shared/tools.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <climits>
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

// Stack accessors whose macros name OpenSSL's types, which the owners of the namespace below hide.
static int certificateCount(stack_st_X509* stack) {
    return sk_X509_num(stack);
}

static x509_st* certificateAt(stack_st_X509* stack, int index) {
    return sk_X509_value(stack, index);
}

namespace korvo::plugin::ssl {

namespace {

using exception::Codes;

// The first signer of the structure; null when it has none.
CMS_SignerInfo* firstSigner(CMS_ContentInfo_st* cms) {
    if (cms == nullptr) {
        return nullptr;
    }
    // A get0 call lends its result: the stack and the signer taken from it belong to the CMS, so
    // they must not be freed or used after it.
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    return signers != nullptr && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

// A memory BIO for an encoder to write into.
ssl::BIO memoryBio() {
    return ssl::BIO(BIO_new(BIO_s_mem()));
}

// The object as the encoder writes it; empty when it cannot be written.
template <typename Object>
std::string derOf(const Object* object, int (*encode)(const Object*, unsigned char**)) {
    // A null pointer makes the encoder allocate the output. The owner below frees it on return,
    // after the string has taken its copy.
    unsigned char* der = nullptr;
    const int length = object != nullptr ? encode(object, &der) : 0;
    const OPENSSL_BUFFER owned(der);
    return length > 0 && der != nullptr
               ? std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length))
               : std::string();
}

// OpenSSL reads a few malformed encodings that it then writes as bytes no reader takes: a certificate's signature
// parameters tagged end-of-contents come out as a bare 00 00. What is handed on (a certificate to a page, a token
// into a signature) must read, so an object's DER is handed on only when it reads back (as the Owner parses it) as
// an object written the same way.
template <typename Owner, typename Object>
std::string writtenBack(const Object* object, int (*encode)(const Object*, unsigned char**)) {
    ErrorMark mark;
    const std::string der = derOf(object, encode);
    const Owner again{boost::string_view(der)};
    // Parsing alone is not enough: the object read back must also encode to the very same bytes. A
    // null object gives an empty der, which the Owner constructor leaves unparsed, so the result
    // is empty as well.
    return !again.empty() && derOf<Object>(again.get(), encode) == der ? der : std::string();
}

namespace impl {

const EVP_MD* makeHashContext(int nid) {
    const char* name = OBJ_nid2sn(nid);
    // The digest method is found by the NID's short name and belongs to OpenSSL, so callers never
    // free it. A NID without a name, or with one that is no digest, raises GeneralError.
    const EVP_MD* digest = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    if (digest == nullptr) {
        KORVO_SSL_RAISE(Codes::GeneralError);
    }
    return digest;
}

std::string digestOf(const EVP_MD* digest, boost::string_view data) {
    // Room for the longest digest, cut afterwards to the length OpenSSL reports: SHA-256 leaves 32
    // bytes.
    std::string out(static_cast<std::size_t>(EVP_MAX_MD_SIZE), '\0');
    unsigned int length = 0;
    if (EVP_Digest(bytesOf(data), data.size(), reinterpret_cast<unsigned char*>(&out[0]), &length, digest, nullptr) !=
        1) {
        KORVO_SSL_RAISE(Codes::DigestFailed);
    }
    out.resize(length);
    return out;
}

// The request over the data's digest. Storing the nonce fails with nonceCode: the two builders name that failure
// differently.
TS_req_st* makeTspRequest(const EVP_MD* digest, boost::string_view data, Codes nonceCode) {
    const std::string hashed = digestOf(digest, data);

    TS_MSG_IMPRINT imprint(KORVO_SSL_CHECK(TS_MSG_IMPRINT_new(), Codes::GeneralError));
    X509_ALGOR algorithm(KORVO_SSL_CHECK(X509_ALGOR_new(), Codes::GeneralError));
    X509_ALGOR_set_md(algorithm.get(), digest);
    // The imprint stores copies of the algorithm and the hash, and the request later copies the
    // imprint and the nonce, so the local owners can free theirs on return.
    KORVO_SSL_CHECK(TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()), Codes::AlgorithmSetFailed);
    KORVO_SSL_CHECK(
        TS_MSG_IMPRINT_set_msg(imprint.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(hashed.data())),
                               static_cast<int>(hashed.size())),
        Codes::MessageSetFailed);

    // 8 random bytes, read as one unsigned number, least significant byte first.
    ASN1_INTEGER nonce(KORVO_SSL_CHECK(ASN1_INTEGER_new(), Codes::GeneralError));
    const std::string random = tools::makeNonce(8);
    std::uint64_t value = 0;
    // Goes from the last byte to the first, so the first ends up lowest. If the bytes are 01 02
    // and six zeros, the zeros leave 0, then 02 gives 2, then 01 gives 2 * 256 + 1 = 513. The cast
    // to unsigned char keeps a byte of 80 hex or more from being sign-extended over the higher
    // bits.
    for (std::size_t index = random.size(); index > 0; --index) {
        value = (value << 8) | static_cast<unsigned char>(random[index - 1]);
    }
    KORVO_SSL_CHECK(ASN1_INTEGER_set_uint64(nonce.get(), value), nonceCode);

    TS_REQ request(KORVO_SSL_CHECK(TS_REQ_new(), Codes::GeneralError));
    KORVO_SSL_CHECK(TS_REQ_set_version(request.get(), 1), Codes::ValueSetFailed);
    KORVO_SSL_CHECK(TS_REQ_set_msg_imprint(request.get(), imprint.get()), Codes::ValueSetFailed);
    KORVO_SSL_CHECK(TS_REQ_set_nonce(request.get(), nonce.get()), Codes::ValueSetFailed);
    // Asks the timestamp authority to put its certificate into the token; certificates(response)
    // looks for the signers only among the certificates the token carries.
    KORVO_SSL_CHECK(TS_REQ_set_cert_req(request.get(), 1), Codes::ValueSetFailed);
    // Gives up ownership, so the caller must free the request, for example through TS_REQ. If an
    // earlier step raises, the owner frees it instead.
    return request.detach();
}

}  // namespace impl

}  // namespace

const unsigned char* bytesOf(boost::string_view data) {
    // A default-made view has a null pointer; callers get a valid address even for zero bytes.
    return reinterpret_cast<const unsigned char*>(data.data() != nullptr ? data.data() : "");
}

std::string asnObjectToString(const asn1_object_st* object) {
    if (object == nullptr) {
        return {};
    }
    // A first call with no buffer answers the text's length.
    const int length = OBJ_obj2txt(nullptr, 0, object, 1);
    if (length <= 0) {
        return {};
    }
    std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
    OBJ_obj2txt(text.data(), length + 1, object, 1);
    return std::string(text.data());
}

std::string asnOctetStringToString(const asn1_string_st* string) {
    if (string == nullptr) {
        return {};
    }
    const unsigned char* data = ASN1_STRING_get0_data(string);
    const int length = ASN1_STRING_length(string);
    if (data == nullptr || length <= 0) {
        return {};
    }
    // The explicit length keeps zero bytes inside the value, which binary contents such as
    // signatures may have.
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

std::string bioToString(bio_st* bio) {
    if (bio == nullptr) {
        return {};
    }
    char* data = nullptr;
    // Works on memory BIOs only. The pointer leads into the BIO's own buffer and nothing is
    // consumed, so the bytes are copied out while the BIO still exists.
    const long length = BIO_get_mem_data(bio, &data);
    if (data == nullptr || length <= 0) {
        return {};
    }
    return std::string(data, static_cast<std::size_t>(length));
}

boost::posix_time::ptime posix_time(const asn1_string_st& time) {
    std::tm parts{};
    {
        ErrorMark mark;
        // Reads both UTCTime and GeneralizedTime and gives the parts in UTC. An unreadable time is
        // answered with not_a_date_time, so the mark drops its queued errors.
        if (ASN1_TIME_to_tm(&time, &parts) != 1) {
            return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
        }
    }
    // A tm counts years from 1900 and months from 0: 5 March 2024 arrives as 124, 2 and 5, which
    // become 2024, 3 and 5.
    const boost::gregorian::date day(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return boost::posix_time::ptime(day, boost::posix_time::hours(parts.tm_hour) +
                                             boost::posix_time::minutes(parts.tm_min) +
                                             boost::posix_time::seconds(parts.tm_sec));
}

std::string makeHash(int nid, boost::string_view data) {
    return impl::digestOf(impl::makeHashContext(nid), data);
}

TS_req_st* makeTspRequest(int nid, boost::string_view data) {
    return impl::makeTspRequest(impl::makeHashContext(nid), data, Codes::RandomGeneratorSetFailed);
}

TS_req_st* makeTspRequest(const std::string& algorithm, boost::string_view data) {
    // Takes a short name, a long name or a dotted OID, so "SHA256", "sha256" and
    // "2.16.840.1.101.3.4.2.1" all lead to the same digest.
    const int nid = OBJ_txt2nid(algorithm.c_str());
    if (nid == NID_undef) {
        KORVO_SSL_RAISE(Codes::GeneralError);
    }
    return makeTspRequest(nid, data);
}

// Answers null when there is no signer or its digest algorithm is unknown to OpenSSL; failures
// after that, while hashing or filling the request, raise. The caller owns the request.
TS_req_st* cmsToTsReq(CMS_ContentInfo_st* cms) {
    CMS_SignerInfo* signer = firstSigner(cms);
    if (signer == nullptr) {
        return nullptr;
    }
    ::X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
    const ::ASN1_OBJECT* object = nullptr;
    if (digestAlgorithm != nullptr) {
        X509_ALGOR_get0(&object, nullptr, nullptr, digestAlgorithm);
    }
    const int nid = object != nullptr ? OBJ_obj2nid(object) : NID_undef;
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    const EVP_MD* digest = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    if (digest == nullptr) {
        return nullptr;
    }
    // The data to be stamped is the signature value, hashed with the signer's own digest
    // algorithm. The signature must therefore exist already, and making it again would leave the
    // token covering the old one.
    return impl::makeTspRequest(digest, asnOctetStringToString(CMS_SignerInfo_get0_signature(signer)),
                                Codes::ValueSetFailed);
}

std::string tsReqToString(TS_req_st* request) {
    ssl::BIO bio = memoryBio();
    if (request == nullptr || bio.empty() || i2d_TS_REQ_bio(bio.get(), request) != 1) {
        return {};
    }
    return bioToString(bio.get());
}

std::string cmsToString(CMS_ContentInfo_st* cms) {
    ssl::BIO bio = memoryBio();
    if (cms == nullptr || bio.empty() || i2d_CMS_bio(bio.get(), cms) != 1) {
        return {};
    }
    return bioToString(bio.get());
}

asn1_string_st* cmsToAsn(CMS_ContentInfo_st* cms) {
    CMS_SignerInfo* signer = firstSigner(cms);
    // Lent by the CMS: putting this pointer into an owner such as ASN1_STRING would free it twice.
    return signer != nullptr ? CMS_SignerInfo_get0_signature(signer) : nullptr;
}

std::string timestamp(TS_resp_st* response) {
    TS_TST_INFO* info = response != nullptr ? TS_RESP_get_tst_info(response) : nullptr;
    // The time is returned as the token spells it, for example "20240305101500Z", without being
    // parsed or checked.
    return info != nullptr ? asnOctetStringToString(TS_TST_INFO_get_time(info)) : std::string();
}

long status(TS_resp_st* response) {
    TS_STATUS_INFO* info = response != nullptr ? TS_RESP_get_status_info(response) : nullptr;
    const ::ASN1_INTEGER* value = info != nullptr ? TS_STATUS_INFO_get0_status(info) : nullptr;
    return value != nullptr ? ASN1_INTEGER_get(value) : 0;
}

std::string certificateToString(const x509_st* certificate) {
    return writtenBack<ssl::X509>(certificate, i2d_X509);
}

std::string signature(TS_resp_st* response) {
    // The token lies inside the response and is only encoded here. A response without a token
    // gives an empty string.
    return writtenBack<ssl::PKCS7>(response != nullptr ? TS_RESP_get_token(response) : nullptr, i2d_PKCS7);
}

stack_st_X509* certificates(TS_resp_st* response) {
    const ssl::PKCS7 token(response != nullptr ? TS_RESP_get_token(response) : nullptr);
    // The stack is new and the caller's to free, but its certificates still belong to the
    // response. X509_STACK fits, as it frees the stack alone; the certificates must be used before
    // the response goes.
    return token.empty() ? nullptr : PKCS7_get0_signers(token.get(), nullptr, 0);
}

std::vector<std::string> certificates(stack_st_X509* stack) {
    std::vector<std::string> encoded;
    const int count = stack != nullptr ? certificateCount(stack) : 0;
    encoded.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int index = 0; index < count; ++index) {
        std::string der = certificateToString(certificateAt(stack, index));
        // A certificate that does not survive writtenBack is left out, so the result can be
        // shorter than the stack and its indexes need not match.
        if (!der.empty()) {
            encoded.push_back(std::move(der));
        }
    }
    return encoded;
}

bool addTimestampToCmsContentInfo(CMS_ContentInfo_st* cms, TS_resp_st* response) {
    const std::string token = signature(response);
    CMS_SignerInfo* signer = firstSigner(cms);
    // Both checks come first, so without a token or a signer the CMS stays unchanged. The
    // attribute is unsigned, which lets it be added after signing without invalidating the
    // signature. For V_ASN1_SEQUENCE OpenSSL expects the complete DER, header included, as
    // signature() returns it.
    return !token.empty() && signer != nullptr &&
           CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, bytesOf(token),
                                         static_cast<int>(token.size())) == 1;
}

// Must run before the signature is computed, since the signature covers the signed attributes. A
// null value or a missing signer gives false, and these are tested first; after them an empty or
// malformed oid raises SignedAttributeAddFailed.
bool addSignedAttributeToCmsContentInfo(CMS_ContentInfo_st* cms, const std::string& oid, asn1_type_st* value) {
    if (value == nullptr) {
        return false;
    }
    CMS_SignerInfo* signer = firstSigner(cms);
    if (signer == nullptr) {
        return false;
    }
    if (oid.empty()) {
        ::boost::throw_exception(exception::failure(Codes::SignedAttributeAddFailed, "oid is empty"),
                                 ::boost::source_location(__FILE__, __LINE__, __func__));
    }
    // Dotted numbers only: a name such as "signingTime" is refused.
    const ASN1_OBJECT object(KORVO_SSL_CHECK(OBJ_txt2obj(oid.c_str(), 1), Codes::SignedAttributeAddFailed));
    const void* data = value->type == V_ASN1_BOOLEAN ? static_cast<const void*>(&value->value.boolean)
                                                     : static_cast<const void*>(value->value.ptr);
    // Length -1 says that data points to an ASN.1 object and not to raw bytes. The attribute
    // copies what it is given, and adding it to the signer copies it once more, so value stays
    // with the caller and attribute is freed here.
    const X509_ATTRIBUTE attribute(X509_ATTRIBUTE_create_by_OBJ(nullptr, object.get(), value->type, data, -1));
    return !attribute.empty() && CMS_signed_add1_attr(signer, attribute.get()) == 1;
}

}  // namespace korvo::plugin::ssl
