/*
 * Checks the step that adds a time stamp to a CMS signature: the transformer reads the signature
 * from a stream, asks an authority over HTTP for a token on the signature value and returns the
 * signature with that token as an unsigned attribute of its signer. A local authority plays the
 * other side: its mode chooses the answer, and its request count shows whether it was asked at
 * all. Successful results are judged by the openssl tool, so that they do not rest on the tested
 * code alone. Signatures are made while an ssl::ENGINE is alive; stamping happens after it is
 * gone.
 */
#include "ssl/cadest.h"
#include "crypto_core/ssl_exception.h"
#include "ssl/cms_sign.h"
#include "ssl/engine.h"
#include "ssl/tools.h"

#include "support/signer.h"

#include "process/exception.h"
#include "shared/network.h"
#include "testsupport/files.h"
#include "testsupport/free_port.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/temp_dir.h"
#include "testsupport/time_stamp_authority.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <boost/filesystem/operations.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace ssl = korvo::plugin::ssl;
namespace crypto = korvo::plugin::crypto;
namespace testsupport = korvo::plugin::testsupport;
namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using Mode = testsupport::TimeStampAuthority::Mode;
using KeyType = testsupport::TimeStampAuthority::KeyType;
using Transformer = ssl::cadest::binary::Transformer;
using Clock = std::chrono::steady_clock;

namespace {

// A creator the transformer must never call: the signature comes from the stream.
class UntouchableCreator : public crypto::SignatureFactory::Creator {
public:
    std::unique_ptr<std::stringstream> operator()(const boost::shared_ptr<crypto::ICertificate>&,
                                                  std::istream&) const override {
        // ADD_FAILURE records the failure but does not stop the test, so a valid empty stream
        // still has to be returned.
        ADD_FAILURE() << "the creator was called";
        return std::make_unique<std::stringstream>();
    }
};

// A CMS signature by a software GOST key, made for each case with the engine loaded, as the creator would.
class CadesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ssl_test::ensureApplication();
        // The engine lives until SetUp returns, which covers both making the GOST key and signing
        // with it.
        const ssl::ENGINE engine;
        signer = ssl_test::makeSigner(ssl_test::keyKind("gost2012_256"), folder.path());
        // A failed assertion leaves SetUp here, before the null key could reach ssl::sign.
        ASSERT_TRUE(signer.key);
        std::istringstream in(content);
        signature = ssl::sign(in, signer.key.get(), signer.certificate.get(), ssl::Signature::attached, {})->str();
    }

    static Transformer at(const std::string& url, long timeout = 3) {
        return Transformer(url, "application/timestamp-query", timeout);
    }

    // Takes the signature as a parameter so that tests can pass a detached or a broken one; the
    // overload below uses the one made in SetUp.
    std::string stamp(const Transformer& transformer, const std::string& der) const {
        std::istringstream in(der);
        return transformer(UntouchableCreator(), in)->str();
    }
    std::string stamp(const Transformer& transformer) const { return stamp(transformer, signature); }

    // The outcome of a transformation that must fail: the coded error's code, or -1 for another exception.
    int failureCode(const Transformer& transformer) const {
        try {
            stamp(transformer);
            ADD_FAILURE() << "stamped";
            // Reached only after the failure above is recorded; 0 equals none of the codes the
            // callers expect.
            return 0;
        } catch (const korvo::plugin::exception::Exception& e) {
            return e.code().value();
        }
    }

    // Members are destroyed in reverse order, so the folder outlives the signer that was made with
    // its path.
    testsupport::TempDir folder;
    ssl_test::Signer signer;
    const std::string content = "a document to be signed and stamped\n";
    std::string signature;
};

// The pointer belongs to the CMS structure and must not be used after it. Without signers the
// result is null.
CMS_SignerInfo* firstSigner(const ssl::CMS_ContentInfo& cms) {
    return sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
}

std::string der(const ASN1_TYPE* value) {
    unsigned char* bytes = nullptr;
    const int length = i2d_ASN1_TYPE(value, &bytes);
    // The encoder allocated the buffer because bytes started as null. The owner releases it on
    // return, after the string has taken its copy.
    const ssl::OPENSSL_BUFFER owned(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Every signed attribute of the first signer, each as the DER of its values.
std::vector<std::string> signedAttributes(const ssl::CMS_ContentInfo& cms) {
    std::vector<std::string> attributes;
    CMS_SignerInfo* signer = firstSigner(cms);
    for (int index = 0; index < CMS_signed_get_attr_count(signer); ++index) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
        std::string values;
        for (int value = 0; value < X509_ATTRIBUTE_count(attribute); ++value) {
            // Values are joined without the attribute's own type, so two signatures compare equal
            // when the same values stand in the same order.
            values += der(X509_ATTRIBUTE_get0_type(attribute, value));
        }
        attributes.push_back(values);
    }
    return attributes;
}

TEST_F(CadesTest, AStampedSignatureCarriesATokenTheOpenSslToolAcceptsAndStillVerifies) {
    for (const KeyType key : {KeyType::gost2012_256, KeyType::rsa}) {
        SCOPED_TRACE(key == KeyType::rsa ? "RSA authority" : "GOST authority");
        // A new authority for each key type starts its request count at zero, which is why exactly
        // one request is expected in both rounds.
        testsupport::TimeStampAuthority tsa(testsupport::TimeStampAuthority::Options{key});
        const std::string stamped = stamp(at(tsa.url()));

        // What the authority received.
        ASSERT_EQ(tsa.requestCount(), 1u);
        const auto received = tsa.lastRequest();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->contentType, "application/timestamp-query");
        const fs::path query = folder.path() / "query.tsq";
        testsupport::writeFile(query, received->body);
        const auto shown = testsupport::runOpenssl({"ts", "-query", "-in", query.string(), "-text"});
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        EXPECT_THAT(shown.output, HasSubstr("Version: 1"));
        // The digest follows the key of the signature, not that of the authority: the round with
        // the RSA authority expects the same GOST hash.
        EXPECT_THAT(shown.output, HasSubstr("Hash Algorithm: GOST R 34.11-2012 with 256 bit hash"));
        EXPECT_THAT(shown.output, HasSubstr("Policy OID: unspecified"));
        EXPECT_THAT(shown.output, HasSubstr("Nonce: 0x"));
        EXPECT_THAT(shown.output, HasSubstr("Certificate required: yes"));
        EXPECT_THAT(shown.output, HasSubstr("Extensions:\n"));

        // The first signer gained exactly the token; content and signed attributes are untouched.
        const ssl::CMS_ContentInfo before{boost::string_view(signature)};
        const ssl::CMS_ContentInfo after{boost::string_view(stamped)};
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(signedAttributes(after), signedAttributes(before));
        // OpenSSL answers -1, not 0, when a signer has no set of unsigned attributes at all.
        EXPECT_EQ(CMS_unsigned_get_attr_count(firstSigner(before)), -1);
        ASSERT_EQ(CMS_unsigned_get_attr_count(firstSigner(after)), 1);
        X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(firstSigner(after), 0);
        EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)), NID_id_smime_aa_timeStampToken);
        // One attribute could still hold several values; this makes sure that the token read at
        // index 0 is the only one.
        ASSERT_EQ(X509_ATTRIBUTE_count(attribute), 1);
        const std::string token = der(X509_ATTRIBUTE_get0_type(attribute, 0));

        // The token stamps this signature's value, signed by the authority, whose chain the test root anchors.
        const fs::path tokenFile = folder.path() / "token.der";
        const fs::path valueFile = folder.path() / "value.bin";
        testsupport::writeFile(tokenFile, token);
        // The stamp covers the signature value and not the document, so that value is what the
        // tool must be given as data.
        testsupport::writeFile(valueFile, ssl::asnOctetStringToString(ssl::cmsToAsn(after.get())));
        const auto verified =
            testsupport::runOpenssl({"ts", "-verify", "-token_in", "-in", tokenFile.string(), "-data",
                                     valueFile.string(), "-CAfile", tsa.caCertificateFile().string()});
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        EXPECT_THAT(verified.output, HasSubstr("Verification: OK"));
        // The same token against other data has to fail, which shows that the success above really
        // depended on the stamped value.
        testsupport::writeFile(valueFile, "some other signature value");
        EXPECT_NE(testsupport::runOpenssl({"ts", "-verify", "-token_in", "-in", tokenFile.string(), "-data",
                                           valueFile.string(), "-CAfile", tsa.caCertificateFile().string()})
                      .exitCode,
                  0);

        // An attached signature carries its content, hence the null pointer. Stamping leaves the
        // signature valid because unsigned attributes lie outside what the signer signed.
        const auto cms = ssl_test::verifyCms(folder.path(), stamped, signer, nullptr);
        EXPECT_EQ(cms.exitCode, 0) << cms.output;
        EXPECT_EQ(cms.signedContent, content);
    }
}

// The 512-bit row shows that the digest of the request is derived from each signature and is not
// fixed to 256 bits.
TEST_F(CadesTest, DetachedSignaturesAreStampedUnderTheirSignersDigest) {
    testsupport::TimeStampAuthority tsa;
    const struct {
        const char* algorithm;
        const char* hashName;  // as openssl ts -query -text names the imprint's digest
    } rows[] = {
        {"gost2012_256", "GOST R 34.11-2012 with 256 bit hash"},
        {"gost2012_512", "GOST R 34.11-2012 with 512 bit hash"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.algorithm);
        ssl_test::Signer own;
        std::string detached;
        {
            // The engine is held only for the key and the signature; it is released at the end of
            // this block, before the transformer runs.
            const ssl::ENGINE engine;
            own = ssl_test::makeSigner(ssl_test::keyKind(row.algorithm), folder.path());
            ASSERT_TRUE(own.key);
            std::istringstream in(content);
            detached = ssl::sign(in, own.key.get(), own.certificate.get(), ssl::Signature::detached, {})->str();
        }
        std::string stamped;
        try {
            stamped = stamp(at(tsa.url()), detached);
        } catch (const std::exception& e) {
            // The authority's own account of a refusal, for a failure that does not repeat.
            const fs::path reply = folder.path() / "reply.tsr";
            testsupport::writeFile(reply, tsa.lastResponse());
            // FAIL leaves the test at once, so the checks below never see an empty result.
            FAIL() << e.what() << "\n"
                   << testsupport::runOpenssl({"ts", "-reply", "-in", reply.string(), "-text"}).output;
        }
        const ssl::CMS_ContentInfo after{boost::string_view(stamped)};
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(CMS_unsigned_get_attr_count(firstSigner(after)), 1);

        const auto received = tsa.lastRequest();
        ASSERT_TRUE(received);
        const fs::path query = folder.path() / "query.tsq";
        testsupport::writeFile(query, received->body);
        const auto shown = testsupport::runOpenssl({"ts", "-query", "-in", query.string(), "-text"});
        EXPECT_THAT(shown.output, HasSubstr(std::string("Hash Algorithm: ") + row.hashName));

        const fs::path tokenFile = folder.path() / "token.der";
        const fs::path valueFile = folder.path() / "value.bin";
        const X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(firstSigner(after), 0);
        // OpenSSL's accessor takes a pointer to a non-constant attribute; the cast serves that
        // signature, and the value is only read.
        testsupport::writeFile(tokenFile, der(X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE*>(attribute), 0)));
        testsupport::writeFile(valueFile, ssl::asnOctetStringToString(ssl::cmsToAsn(after.get())));
        const auto verified =
            testsupport::runOpenssl({"ts", "-verify", "-token_in", "-in", tokenFile.string(), "-data",
                                     valueFile.string(), "-CAfile", tsa.caCertificateFile().string()});
        EXPECT_EQ(verified.exitCode, 0) << verified.output;

        // A detached signature holds no content, so the document has to be supplied for the
        // verification.
        const auto cms = ssl_test::verifyCms(folder.path(), stamped, own, &content);
        EXPECT_EQ(cms.exitCode, 0) << cms.output;
    }
}

// Three codes sort the answers: 20017 for a token that came but does not pass the checks, 20016
// for an outright rejection, and 20018 for the other statuses and for bodies that are unreadable
// or too long.
TEST_F(CadesTest, EachWrongAnswerIsRefusedWithItsCode) {
    testsupport::TimeStampAuthority tsa;
    struct Row {
        const char* what;
        // Runs just before its row is stamped. The rows share one authority whose settings stay in
        // force, so each row must set everything it relies on.
        std::function<void()> arrange;
        int code;
    };
    const Row rows[] = {
        {"bad signature", [&] { tsa.setMode(Mode::badSignature); }, 20017},
        {"other imprint", [&] { tsa.setMode(Mode::otherImprint); }, 20017},
        {"other hash algorithm", [&] { tsa.setMode(Mode::otherHashAlgorithm); }, 20017},
        {"other nonce", [&] { tsa.setMode(Mode::otherNonce); }, 20017},
        // Signed correctly, but its certificate comes out of OpenSSL's writer as bytes no reader takes: the token
        // put into the signature would not read.
        {"certificate that does not write back", [&] { tsa.setMode(Mode::unwritableSigner); }, 20017},
        {"rejection",
         [&] {
             tsa.setMode(Mode::status);
             tsa.setPkiStatus(2);
         },
         20016},
        {"waiting",
         [&] {
             tsa.setMode(Mode::status);
             tsa.setPkiStatus(3);
         },
         20018},
        {"revocation warning",
         [&] {
             tsa.setMode(Mode::status);
             tsa.setPkiStatus(4);
         },
         20018},
        {"garbage", [&] { tsa.setMode(Mode::garbage); }, 20018},
        {"empty body",
         [&] {
             tsa.setMode(Mode::garbage);
             tsa.setGarbage("");
         },
         20018},
        // A good answer, but more than 1 MiB of body: cut off, as an authority that streams without end is.
        {"over 1 MiB",
         [&] {
             tsa.setMode(Mode::padded);
             // 1048576 bytes are exactly 1 MiB, so this padding together with the answer itself
             // goes over the limit.
             tsa.setPadding(1048576);
         },
         20018},
    };
    std::size_t requests = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.arrange();
        EXPECT_EQ(failureCode(at(tsa.url())), row.code);
        // The count grows by exactly one per row: a refused answer does not lead to a second
        // request.
        EXPECT_EQ(tsa.requestCount(), ++requests);
    }
    // Granted with modifications is granted.
    tsa.setMode(Mode::status);
    tsa.setPkiStatus(1);
    EXPECT_FALSE(stamp(at(tsa.url())).empty());
}

TEST_F(CadesTest, HttpFailuresAndRedirectsReachTheCallerAsNetworkErrors) {
    namespace network = korvo::plugin::network::exception;
    testsupport::TimeStampAuthority tsa;
    tsa.setMode(Mode::httpError);
    tsa.setHttpStatus(500);
    EXPECT_THROW(stamp(at(tsa.url())), network::NetworkError);
    // 204 is a success status in HTTP but comes without a body, so there is no answer to read; it
    // has to surface as an HttpError that keeps the status.
    tsa.setHttpStatus(204);
    try {
        stamp(at(tsa.url()));
        ADD_FAILURE() << "stamped";
    } catch (const network::HttpError& e) {
        EXPECT_EQ(e.status(), 204);
    }
    // A redirect is never followed: the moved address is not asked.
    tsa.setMode(Mode::redirect);
    const std::size_t before = tsa.requestCount();
    try {
        stamp(at(tsa.url()));
        ADD_FAILURE() << "stamped";
    } catch (const network::HttpError& e) {
        EXPECT_EQ(e.status(), 302);
    }
    // A followed redirect would have shown up here as a second request.
    EXPECT_EQ(tsa.requestCount(), before + 1);
    // Nobody listening.
    const std::uint16_t port = testsupport::freePort();
    EXPECT_THROW(stamp(at("http://127.0.0.1:" + std::to_string(port) + "/tsp")), network::NetworkError);
}

TEST_F(CadesTest, AnAuthorityThatStaysSilentPastTheDefaultThreeSecondsTimesOut) {
    testsupport::TimeStampAuthority tsa;
    tsa.setMode(Mode::silent);
    // The silence is longer than the upper bound checked below, so the test can only pass if the
    // transformer gives up by itself.
    tsa.setSilence(std::chrono::seconds(20));
    // Built without arguments so that the time-out is the default one; only the address is filled
    // in.
    Transformer transformer;
    transformer.url = tsa.url();
    ASSERT_EQ(transformer.timeout, 3);
    const auto start = Clock::now();
    EXPECT_THROW(stamp(transformer), korvo::plugin::network::exception::TimeoutError);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // The lower bound leaves 100 ms of tolerance under the three seconds, and the upper one leaves
    // room for a slow machine while staying well below the 20 seconds of silence.
    EXPECT_GE(waited, 2900);
    EXPECT_LT(waited, 10000);
}

TEST_F(CadesTest, OnlyWebAuthoritiesAreAskedAndTheTimeOutMustNotBeNegative) {
    testsupport::TimeStampAuthority tsa;
    // Everything from "://" on, so that another scheme can be put before an address where the
    // authority really listens. A request sent in spite of the scheme could then be counted.
    const std::string rest = tsa.url().substr(tsa.url().find("://"));
    for (const std::string& url : std::vector<std::string>{"ftp" + rest, "file:///etc/passwd", "gopher" + rest,
                                                           "127.0.0.1:8777", "", "http://"}) {
        SCOPED_TRACE(url);
        try {
            stamp(at(url));
            ADD_FAILURE() << "stamped";
        } catch (const korvo::plugin::exception::ApplicationException& e) {
            EXPECT_EQ(e.code().value(), 20015);
            // The error's text is the refused address itself, even when that is empty.
            EXPECT_EQ(e.record().text, url);
        }
    }
    EXPECT_EQ(tsa.requestCount(), 0u);
    // The scheme is compared without regard to letter case.
    EXPECT_FALSE(stamp(at("HTTP" + rest)).empty());
    EXPECT_THROW(stamp(at(tsa.url(), -1)), boost::numeric::positive_overflow);
    // The one request belongs to the upper-case address above; the negative time-out throws before
    // anything is sent.
    EXPECT_EQ(tsa.requestCount(), 1u);
}

TEST_F(CadesTest, ASignatureNoRequestCanBeMadeOverIsARequestFormatError) {
    testsupport::TimeStampAuthority tsa;
    EXPECT_THROW(stamp(at(tsa.url()), "not a CMS signature"), korvo::plugin::exception::ApplicationException);
    // Data content: a CMS structure without signers.
    const ssl::BIO data{boost::string_view("bytes")};
    // This parses as CMS, unlike the text above, but has no signer and so no signature value a
    // stamp could be asked for.
    const ssl::CMS_ContentInfo unsigned_(CMS_data_create(data.get(), CMS_BINARY));
    try {
        stamp(at(tsa.url()), ssl::cmsToString(unsigned_.get()));
        ADD_FAILURE() << "stamped";
    } catch (const korvo::plugin::exception::ApplicationException& e) {
        EXPECT_EQ(e.code().value(), 20015);
    }
    // Both inputs fail while the request is being prepared, so the authority is never contacted.
    EXPECT_EQ(tsa.requestCount(), 0u);
}

TEST_F(CadesTest, WithATrustStoreTheAuthoritysChainMustLeadToOneOfItsRoots) {
    testsupport::TimeStampAuthority tsa;
    Transformer trusting = at(tsa.url());
    // The other tests leave the trust store unset and accept this authority; once it is set, the
    // chain has to end at a root found there.
    trusting.trustStore = tsa.caCertificateFile().string();
    EXPECT_FALSE(stamp(trusting).empty());

    // A store of other roots: the same correctly signed answer is refused.
    Transformer strict = at(tsa.url());
    strict.trustStore = signer.certificateFile.string();
    EXPECT_EQ(failureCode(strict), 20017);
    // A store that does not exist refuses the answer like one with the wrong roots; it does not
    // count as unset.
    strict.trustStore = (folder.path() / "missing.pem").string();
    EXPECT_EQ(failureCode(strict), 20017);

    // A folder: every PEM file in it counts, other files are passed over; an empty folder trusts nobody.
    for (const char* name : {"trusted", "others", "empty"}) {
        fs::create_directory(folder.path() / name);
    }
    fs::copy_file(tsa.caCertificateFile(), folder.path() / "trusted" / "root.pem");
    // The text file shares the folder with the right root, so the success below shows that it
    // neither breaks the loading nor hides the root.
    testsupport::writeFile(folder.path() / "trusted" / "notes.txt", "not a certificate\n");
    fs::copy_file(signer.certificateFile, folder.path() / "others" / "root.pem");
    trusting.trustStore = (folder.path() / "trusted").string();
    EXPECT_FALSE(stamp(trusting).empty());
    // The first folder holds a real certificate that is not the authority's root, the second holds
    // none. Both give the same refusal, so an empty folder is not taken for a missing setting.
    for (const char* name : {"others", "empty"}) {
        strict.trustStore = (folder.path() / name).string();
        EXPECT_EQ(failureCode(strict), 20017) << name;
    }
}

}  // namespace
