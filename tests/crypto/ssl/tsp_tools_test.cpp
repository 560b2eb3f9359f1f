/*
 * Checks the time-stamp tools of the OpenSSL back end, from building a request to attaching the
 * answer to a CMS signature. Requests come from makeTspRequest or cmsToTsReq and are taken apart
 * by fieldsOf; answer posts one to a loopback authority and parses the reply, which the response
 * readers then work on. Tests that post call ensureApplication first. Expected values are computed
 * with OpenSSL directly or judged by the openssl tool, and refusals are told apart by their error
 * codes. The fixture's engine has to live through each test, because the GOST keys and digests
 * depend on it.
 */
#include "crypto_core/ssl_exception.h"
#include "ssl/cms_sign.h"
#include "ssl/engine.h"
#include "ssl/handles.h"
#include "ssl/tools.h"

#include "support/signer.h"

#include "testsupport/der_edit.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/temp_dir.h"
#include "testsupport/time_stamp_authority.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/network.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/path.hpp>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ssl = korvo::plugin::ssl;
namespace testsupport = korvo::plugin::testsupport;
namespace fs = boost::filesystem;

namespace {

// The GOST digests live in the token engine, loaded for the whole case.
class TspToolsTest : public ::testing::Test {
protected:
    // Built before each test body and destroyed after it, so a test's keys and certificates are
    // released while the engine is still there.
    ssl::ENGINE engine;
};

// Copies of a request's parts that borrow nothing from it, so two requests can be compared field
// by field.
struct Fields {
    long version = 0;
    std::string algorithm;  // dotted OID of the imprint's digest
    std::string hashed;
    std::string nonce;  // the INTEGER's DER
    bool certReq = false;
    bool policy = false;
    bool extensions = false;
};

Fields fieldsOf(TS_REQ* request) {
    Fields fields;
    fields.version = TS_REQ_get_version(request);
    ::TS_MSG_IMPRINT* imprint = TS_REQ_get_msg_imprint(request);
    const ::ASN1_OBJECT* object = nullptr;
    // X509_ALGOR_get0 lends the object, which stays owned by the request; the two null arguments
    // skip the digest's parameters.
    X509_ALGOR_get0(&object, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    fields.algorithm = ssl::asnObjectToString(object);
    fields.hashed = ssl::asnOctetStringToString(TS_MSG_IMPRINT_get_msg(imprint));
    unsigned char* der = nullptr;
    // With der null, i2d allocates the buffer itself, and owned releases it. A length of zero or
    // less leaves the nonce empty.
    const int length = i2d_ASN1_INTEGER(TS_REQ_get_nonce(request), &der);
    const ssl::OPENSSL_BUFFER owned(der);
    fields.nonce = length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)) : "";
    fields.certReq = TS_REQ_get_cert_req(request) != 0;
    fields.policy = TS_REQ_get_policy_id(request) != nullptr;
    fields.extensions = TS_REQ_get_ext_count(request) != 0;
    return fields;
}

TEST_F(TspToolsTest, RequestsCarryVersionOneTheDigestAFreshNonceAndCertReq) {
    const std::string data = "the bytes to be stamped";
    // The GOST digests are named by their OIDs and SHA-256 by its short name, so the last row
    // shows a name being turned into an OID.
    const struct {
        const char* name;  // as the request names the digest
        const char* oid;
        const char* digest;  // OpenSSL's name
    } rows[] = {
        {"1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.2", "md_gost12_256"},
        {"1.2.643.7.1.1.2.3", "1.2.643.7.1.1.2.3", "md_gost12_512"},
        {"sha256", "2.16.840.1.101.3.4.2.1", "sha256"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ssl::TS_REQ first(ssl::makeTspRequest(std::string(row.name), data));
        // The second request picks the same digest by NID. Both ways must agree on algorithm and
        // imprint, and differ in the nonce.
        const ssl::TS_REQ second(ssl::makeTspRequest(OBJ_txt2nid(row.oid), data));
        const Fields one = fieldsOf(first.get());
        const Fields two = fieldsOf(second.get());
        EXPECT_EQ(one.version, 1);
        EXPECT_EQ(one.algorithm, row.oid);
        EXPECT_EQ(one.hashed, rtengine_test::digest(EVP_get_digestbyname(row.digest), data));
        EXPECT_TRUE(one.certReq);
        EXPECT_FALSE(one.policy);
        EXPECT_FALSE(one.extensions);
        EXPECT_EQ(two.algorithm, one.algorithm);
        EXPECT_EQ(two.hashed, one.hashed);
        // Two random eight-byte nonces coincide about once in 2^64 runs, so a failure here means
        // that the nonce is being reused.
        EXPECT_NE(two.nonce, one.nonce);
        EXPECT_EQ(ssl::makeHash(OBJ_txt2nid(row.oid), data), one.hashed);
    }
    // Three ways to be unusable: a text that is no name, a well-formed OID without a known digest,
    // and an object OpenSSL knows that is a key algorithm and not a digest. The same code answers
    // all three.
    for (const std::string unknown : {"no such digest", "1.2.3.4.5", "rsaEncryption"}) {
        SCOPED_TRACE(unknown);
        try {
            ssl::TS_REQ request(ssl::makeTspRequest(unknown, data));
            // Reached only when nothing was thrown; ADD_FAILURE records it and lets the loop try
            // the remaining names.
            ADD_FAILURE() << "made a request";
        } catch (const ssl::exception::SslException& e) {
            EXPECT_EQ(e.code().value(), 50001);
        }
    }
}

TEST_F(TspToolsTest, NoncesAreEightRandomBytesReadAsAPositiveNumber) {
    // Half of all nonces have the top bit set: DER then needs a ninth, leading zero byte to stay positive.
    std::set<std::string> seen;
    bool ninth = false;
    // Stops once a ninth byte has been seen and more than 100 distinct nonces are collected,
    // usually after 101 requests. The cap of 200 ends the loop if nonces repeat or the ninth byte
    // never comes.
    for (int attempt = 0; attempt < 200 && !(ninth && seen.size() > 100); ++attempt) {
        const ssl::TS_REQ request(ssl::makeTspRequest(std::string("1.2.643.7.1.1.2.2"), "data"));
        const std::string nonce = fieldsOf(request.get()).nonce;
        // The DER is a tag byte, a length byte and one to nine content bytes, so 3 to 11 in all.
        // These are ASSERTs because the next lines index up to nonce[2].
        ASSERT_GE(nonce.size(), 3u);
        ASSERT_LE(nonce.size(), 11u);
        // The second byte is the DER length: a nonce of 10 bytes must say 8, one of 11 must say 9.
        EXPECT_EQ(static_cast<std::size_t>(nonce[1]), nonce.size() - 2);
        // A set top bit in the first content byte would make the INTEGER negative.
        EXPECT_EQ(static_cast<unsigned char>(nonce[2]) & 0x80, 0);
        if (nonce.size() == 11) {
            // Eight random bytes can fill nine content bytes only if the first one is the sign
            // octet, which is zero.
            EXPECT_EQ(nonce[2], '\0');
            ninth = true;
        }
        seen.insert(nonce);
    }
    EXPECT_TRUE(ninth);
    EXPECT_GT(seen.size(), 100u);
}

TEST_F(TspToolsTest, ARequestOverACmsSignatureStampsItsFirstSignersValue) {
    const testsupport::TempDir folder;
    for (const std::string algorithm : {"gost2012_256", "gost2012_512"}) {
        SCOPED_TRACE(algorithm);
        const ssl_test::Signer signer = ssl_test::makeSigner(ssl_test::keyKind(algorithm), folder.path());
        ASSERT_TRUE(signer.key);
        std::istringstream in("data");
        const std::string der =
            ssl::sign(in, signer.key.get(), signer.certificate.get(), ssl::Signature::detached, {})->str();
        // The view borrows der, which is declared first and so outlives the parsed structure.
        const ssl::CMS_ContentInfo cms{boost::string_view(der)};
        const ssl::TS_REQ request(ssl::cmsToTsReq(cms.get()));
        ASSERT_FALSE(request.empty());
        const Fields fields = fieldsOf(request.get());
        const std::string value = ssl::asnOctetStringToString(ssl::cmsToAsn(cms.get()));
        EXPECT_FALSE(value.empty());
        // The digest of the imprint follows the signer's key: a 256-bit key gives the OID ending
        // in 2.2, a 512-bit key the one ending in 2.3.
        EXPECT_EQ(fields.algorithm,
                  std::string(algorithm) == "gost2012_256" ? "1.2.643.7.1.1.2.2" : "1.2.643.7.1.1.2.3");
        // What gets stamped is the signature value and not the signed data "data", so the expected
        // imprint is the digest of value.
        EXPECT_EQ(fields.hashed,
                  rtengine_test::digest(EVP_get_digestbyname(ssl_test::keyKind(algorithm).engineDigest), value));
        EXPECT_EQ(fields.version, 1);
        EXPECT_TRUE(fields.certReq);
        // Building the request must leave the CMS structure as it was: it still serializes to the
        // bytes it was read from.
        EXPECT_EQ(ssl::cmsToString(cms.get()), der);
    }
    // A CMS structure without signers gives no request, and no signature value.
    const ssl::BIO data{boost::string_view("bytes")};
    // CMS_data_create makes the plain data content type, which has no place for signer infos.
    const ssl::CMS_ContentInfo unsigned_(CMS_data_create(data.get(), CMS_BINARY));
    EXPECT_EQ(ssl::cmsToTsReq(unsigned_.get()), nullptr);
    EXPECT_EQ(ssl::cmsToAsn(unsigned_.get()), nullptr);
    // With neither a signer nor a response there is nothing to attach, which is answered by false
    // and not by an exception.
    EXPECT_FALSE(ssl::addTimestampToCmsContentInfo(unsigned_.get(), nullptr));
}

// A response of the loopback authority to a request of ours, read back.
ssl::TS_RESP answer(const testsupport::TimeStampAuthority& tsa, TS_REQ* request) {
    // The media type is the one RFC 3161 defines for requests over HTTP. The reply's body is the
    // bare DER of the response.
    const std::string body = korvo::plugin::network::post(
        tsa.url(), ssl::tsReqToString(request), "application/timestamp-query", boost::posix_time::seconds(10));
    // The BIO is declared after body, so it is gone before the bytes it was made from.
    const ssl::BIO bio{boost::string_view(body)};
    return ssl::TS_RESP(bio.get());
}

TEST_F(TspToolsTest, ResponseReadersAnswerTheTokensParts) {
    ssl_test::ensureApplication();
    testsupport::TimeStampAuthority tsa;
    const ssl::TS_REQ request(ssl::makeTspRequest(std::string("1.2.643.7.1.1.2.2"), "data"));
    const ssl::TS_RESP granted = answer(tsa, request.get());
    ASSERT_FALSE(granted.empty());
    // PKI status 0 is "granted"; the status 2 used further down is "rejection".
    EXPECT_EQ(ssl::status(granted.get()), 0);
    const std::string time = ssl::timestamp(granted.get());
    // Fourteen digits and the Z: YYYYMMDDHHMMSSZ, without fractions of a second.
    ASSERT_EQ(time.size(), 15u);
    EXPECT_EQ(time.back(), 'Z');
    const auto generated = ssl::posix_time(*TS_TST_INFO_get_time(TS_RESP_get_tst_info(granted.get())));
    const auto now = boost::posix_time::second_clock::universal_time();
    // The clock read here drops fractions, so either time may come out as the earlier one; abs
    // accepts both orders, and a minute leaves room for a slow run.
    EXPECT_LE((now - generated).abs().total_seconds(), 60);

    const std::string token = ssl::signature(granted.get());
    unsigned char* expected = nullptr;
    const int length = i2d_PKCS7(TS_RESP_get_token(granted.get()), &expected);
    const ssl::OPENSSL_BUFFER owned(expected);
    EXPECT_EQ(token, std::string(reinterpret_cast<char*>(expected), static_cast<std::size_t>(length)));
    const ssl::X509_STACK signers(ssl::certificates(granted.get()));
    ASSERT_FALSE(signers.empty());
    // The authority includes its certificate because requests are made with certReq set. This
    // overload turns the stack into DER strings, of which there must be exactly one.
    EXPECT_THAT(ssl::certificates(signers.get()), ::testing::ElementsAre(tsa.certificateDer()));

    tsa.setMode(testsupport::TimeStampAuthority::Mode::status);
    tsa.setPkiStatus(2);
    // The same request is sent again, now to be refused. The response still parses but has no
    // token, so the readers must answer with empty texts and a null stack.
    const ssl::TS_RESP rejected = answer(tsa, request.get());
    ASSERT_FALSE(rejected.empty());
    EXPECT_EQ(ssl::status(rejected.get()), 2);
    EXPECT_EQ(ssl::timestamp(rejected.get()), "");
    EXPECT_EQ(ssl::signature(rejected.get()), "");
    EXPECT_EQ(ssl::certificates(rejected.get()), nullptr);
    // The cast selects the stack overload; a bare nullptr would fit the response overload as well.
    EXPECT_TRUE(ssl::certificates(static_cast<stack_st_X509*>(nullptr)).empty());
}

// A fixture certificate, parsed from its PEM file.
ssl::X509 fixtureCertificate(const char* name) {
    const std::string pem = testsupport::readFile(boost::filesystem::path(KORVO_SSL_TEST_DATA) / name);
    const ssl::BIO bio{boost::string_view(pem)};
    return ssl::X509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Gives an empty string when OpenSSL cannot encode the certificate. The encoding is not read back,
// so it also serves for certificates that the readers withhold.
std::string derOf(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    const ssl::OPENSSL_BUFFER owned(der);
    return length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)) : "";
}

TEST_F(TspToolsTest, ReadersKeepAStacksOrderAndAnswerEmptyWhereThereIsNothing) {
    std::vector<ssl::X509> owned;
    std::vector<std::string> expected;
    const ssl::X509_STACK stack(sk_X509_new_null());
    ASSERT_FALSE(stack.empty());
    // The names are in neither ascending nor descending order, so a reader that sorts the stack
    // would be noticed.
    for (const char* name : {"gost2012_512.pem", "rsa.pem", "gost2012_256.pem"}) {
        owned.push_back(fixtureCertificate(name));
        ASSERT_FALSE(owned.back().empty()) << name;
        expected.push_back(derOf(owned.back().get()));
        // sk_X509_push stores the bare pointer without taking a reference; owned keeps the
        // certificates alive while the stack is read.
        ASSERT_GT(sk_X509_push(stack.get(), owned.back().get()), 0);
    }
    EXPECT_THAT(ssl::certificates(stack.get()), ::testing::ElementsAreArray(expected));

    // A bare rejection (SEQUENCE { SEQUENCE { INTEGER 2 } }): no time, no token, no signers. OpenSSL parses no
    // granted response without a token.
    const std::string rejection("\x30\x05\x30\x03\x02\x01\x02", 7);
    const ssl::BIO bytes{boost::string_view(rejection)};
    const ssl::TS_RESP nothing(bytes.get());
    ASSERT_FALSE(nothing.empty());
    EXPECT_EQ(ssl::status(nothing.get()), 2);
    // Zero is also the granted status, so the status alone does not tell a missing response from a
    // granted one.
    EXPECT_EQ(ssl::status(nullptr), 0);
    EXPECT_EQ(ssl::timestamp(nothing.get()), "");
    EXPECT_EQ(ssl::signature(nothing.get()), "");
    EXPECT_EQ(ssl::certificates(nothing.get()), nullptr);
    // The converters take null as "nothing there" and answer an empty text, so callers can pass on
    // whatever an OpenSSL getter gave them.
    EXPECT_EQ(ssl::asnObjectToString(nullptr), "");
    EXPECT_EQ(ssl::asnOctetStringToString(nullptr), "");
    EXPECT_EQ(ssl::tsReqToString(nullptr), "");
    EXPECT_EQ(ssl::cmsToString(nullptr), "");
}

// The DER of the token as OpenSSL writes it, unchecked.
std::string writtenToken(TS_RESP* response) {
    unsigned char* der = nullptr;
    // The token stays owned by the response; only the encoded buffer is released here.
    const int length = i2d_PKCS7(TS_RESP_get_token(response), &der);
    const ssl::OPENSSL_BUFFER owned(der);
    return length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)) : "";
}

// An authority's answer whose token carries its certificate with other signature parameters. OpenSSL reads them
// all, and writes some back as bytes that no reader takes (a bare 00 00 for parameters tagged end-of-contents): the
// readers then hand out neither that certificate nor the token, and the token goes into no signature. The openssl
// tool judges what is handed out, and that the token as OpenSSL writes it is unreadable where it is withheld.
TEST_F(TspToolsTest, ReadersHandOutOnlyATokenAndCertificatesThatReadBack) {
    ssl_test::ensureApplication();
    const testsupport::TempDir folder;
    testsupport::TimeStampAuthority tsa;
    const ssl::TS_REQ request(ssl::makeTspRequest(std::string("1.2.643.7.1.1.2.2"), "data"));
    ASSERT_FALSE(answer(tsa, request.get()).empty());
    // The granted response and the signature below are made once and kept as bytes. Each case
    // parses both afresh, so no case sees the changes of the one before.
    const std::string granted = tsa.lastResponse();
    const ssl_test::Signer signer = ssl_test::makeSigner(ssl_test::keyKind("gost2012_256"), folder.path());
    ASSERT_TRUE(signer.key);
    std::istringstream in("data");
    const std::string signature =
        ssl::sign(in, signer.key.get(), signer.certificate.get(), ssl::Signature::detached, {})->str();

    for (const auto& c : testsupport::signatureParameterCases()) {
        SCOPED_TRACE(c.name);
        const std::string certificate = testsupport::withSignatureParameters(tsa.certificateDer(), c.encoding);
        // Not const, because the certificate is detached into the token further down.
        ssl::X509 read{boost::string_view(certificate)};
        ASSERT_FALSE(read.empty());
        const ssl::BIO bytes{boost::string_view(granted)};
        const ssl::TS_RESP response(bytes.get());
        ASSERT_FALSE(response.empty());
        // The token's one certificate, the authority's, replaced by this one.
        STACK_OF(X509)* certificates = TS_RESP_get_token(response.get())->d.sign->cert;
        // With exactly one certificate in the token, replacing index 0 replaces them all.
        ASSERT_EQ(sk_X509_num(certificates), 1);
        // Takes over the authority's certificate before its slot is overwritten: sk_X509_set frees
        // nothing, so the old one would leak.
        const ssl::X509 authoritys(sk_X509_value(certificates, 0));
        // From here the token owns the new certificate and frees it together with the response.
        sk_X509_set(certificates, 0, read.detach());

        const ssl::X509_STACK signers(ssl::certificates(response.get()));
        ASSERT_FALSE(signers.empty());
        ASSERT_EQ(sk_X509_num(signers.get()), 1);
        // The stack still lists the certificate in each case; withholding happens here, where it
        // is turned into DER.
        const std::vector<std::string> handedOut = ssl::certificates(signers.get());
        const std::string token = ssl::signature(response.get());
        const ssl::CMS_ContentInfo cms{boost::string_view(signature)};
        const bool added = ssl::addTimestampToCmsContentInfo(cms.get(), response.get());
        // A case that is written back gives one certificate, the token's bytes, true and one
        // unsigned attribute. A case that is not gives none, an empty text, false and -1, which is
        // OpenSSL's count when there is no attribute list at all.
        EXPECT_EQ(handedOut.size(), c.writtenBack ? 1u : 0u);
        EXPECT_EQ(token, c.writtenBack ? writtenToken(response.get()) : "");
        EXPECT_EQ(added, c.writtenBack);
        EXPECT_EQ(CMS_unsigned_get_attr_count(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0)),
                  c.writtenBack ? 1 : -1);

        // What is handed out reads; what is withheld, as OpenSSL writes it, does not.
        const fs::path tokenFile = folder.path() / "token.der";
        const fs::path certificateFile = folder.path() / "certificate.der";
        // Where the readers withheld something, OpenSSL's own encoding is written in its place, so
        // the tool has to prove that withholding was justified.
        testsupport::writeFile(tokenFile, c.writtenBack ? token : writtenToken(response.get()));
        testsupport::writeFile(certificateFile,
                               c.writtenBack ? handedOut.at(0) : derOf(sk_X509_value(signers.get(), 0)));
        const auto tokenRead =
            testsupport::runOpenssl({"pkcs7", "-inform", "DER", "-in", tokenFile.string(), "-print_certs", "-noout"});
        // Comparing for equality checks both directions: readable where handed out, unreadable
        // where withheld.
        EXPECT_EQ(tokenRead.exitCode == 0, c.writtenBack) << tokenRead.output;
        const auto certificateRead =
            testsupport::runOpenssl({"x509", "-inform", "DER", "-in", certificateFile.string(), "-noout", "-subject"});
        EXPECT_EQ(certificateRead.exitCode == 0, c.writtenBack) << certificateRead.output;
        if (c.writtenBack) {
            EXPECT_THAT(certificateRead.output, ::testing::HasSubstr("CN = Test Time-Stamp Authority"));
        }
    }
}

TEST_F(TspToolsTest, SignedAttributesTakeDottedOidsOnlyAndANullValueIsNoAttribute) {
    const testsupport::TempDir folder;
    const ssl_test::Signer signer = ssl_test::makeSigner(ssl_test::keyKind("gost2012_256"), folder.path());
    ASSERT_TRUE(signer.key);
    // CMS_PARTIAL leaves the structure unfinished, so signed attributes can still be added before
    // anything is signed.
    const ssl::CMS_ContentInfo cms(CMS_sign(signer.certificate.get(), signer.key.get(), nullptr, nullptr,
                                            CMS_PARTIAL | CMS_BINARY | CMS_DETACHED));
    ASSERT_FALSE(cms.empty());
    CMS_SignerInfo* first = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    // Counted and not assumed to be zero, because CMS_sign may already have added attributes of
    // its own.
    const int before = CMS_signed_get_attr_count(first);

    ssl::ASN1_TYPE value(ASN1_TYPE_new());
    ssl::ASN1_STRING text(ASN1_UTF8STRING_new());
    ASSERT_EQ(ASN1_STRING_set(text.get(), "value", 5), 1);
    // ASN1_TYPE_set takes ownership of the string, hence the detach; value frees both.
    ASN1_TYPE_set(value.get(), V_ASN1_UTF8STRING, text.detach());

    // A valid OID without a value is answered by false, whereas a bad OID throws.
    EXPECT_FALSE(ssl::addSignedAttributeToCmsContentInfo(cms.get(), "1.2.643.100.1000", nullptr));
    const struct {
        const char* oid;
        // signingTime is a name OpenSSL would resolve, so it shows that names are refused on
        // purpose; 1.2.x looks dotted but is malformed.
        const char* text;  // attached; empty: OpenSSL's own
    } refused[] = {{"", "oid is empty"}, {"signingTime", ""}, {"1.2.x", ""}};
    for (const auto& row : refused) {
        SCOPED_TRACE(row.oid);
        try {
            ssl::addSignedAttributeToCmsContentInfo(cms.get(), row.oid, value.get());
            ADD_FAILURE() << "added";
        } catch (const ssl::exception::SslException& e) {
            EXPECT_EQ(e.code().value(), 50019);
            if (*row.text != '\0') {
                EXPECT_EQ(e.record().text, row.text);
            }
        }
    }
    // None of the four calls above may leave an attribute behind.
    EXPECT_EQ(CMS_signed_get_attr_count(first), before);

    ASSERT_TRUE(ssl::addSignedAttributeToCmsContentInfo(cms.get(), "1.2.643.100.1000", value.get()));
    const ssl::ASN1_OBJECT object("1.2.643.100.1000");
    // The search starts after index -1, which means at the first attribute; a negative result
    // means not found.
    const int index = CMS_signed_get_attr_by_OBJ(first, object.get(), -1);
    ASSERT_GE(index, 0);
    const ASN1_TYPE* added = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(first, index), 0);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(ASN1_TYPE_cmp(added, value.get()), 0);
    // The value stays the caller's.
    EXPECT_NE(added, value.get());
}

}  // namespace
