/*
 * Tests the GOST signature handlers from two sides: with real digests and a real key against the
 * openssl tool, and with a recording provider whose hash and signature are readable text. The
 * fixture writes one key pair and the signed bytes to a temporary folder, so that a signature made
 * on either side can be verified on the other. The openssl commands work on the digest file, which
 * opensslDigest has to leave there first. The remaining tests pin error codes, the choice of
 * provider and the reading of a public key from certificate text.
 */
#include "xml_dsign/constants.h"
#include "xml_dsign/gost_algorithm_handler.h"
#include "xml_dsign/gost_keys.h"
#include "xml_dsign/provider_scope.h"

#include "gost_test_provider.h"
#include "recording_provider.h"
#include "xsec_test_chain.h"

#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "shared/base64.h"

#include <testsupport/error_code.h>
#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>

namespace {

namespace xml = korvo::plugin::xml;
namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace oid = korvo::plugin::oid;
namespace base64 = korvo::plugin::base64;
namespace c = xml::constant;
using korvo::plugin::xml_test::chainOf;
using korvo::plugin::xml_test::GostTestProvider;
using korvo::plugin::xml_test::output;
using korvo::plugin::xml_test::RecordingProvider;
using testsupport::codeOf;

// The same string feeds the handler's chain and the data file, which is what makes the two digests
// comparable.
const std::string signedInfo =
    R"(<ds:SignedInfo xmlns:ds="http://www.w3.org/2000/09/xmldsig#">подписанные данные</ds:SignedInfo>)";

// A GOST key of the test provider, with the openssl tool's copy of it and of the data in a folder.
class GostHandlerTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, which the certificate member relies on, as
    // its initializer already uses provider_.
    static void SetUpTestSuite() { provider_ = boost::make_shared<GostTestProvider>(); }
    static void TearDownTestSuite() { provider_.reset(); }

    // The folder is new for each test while the key is shared by the suite, so the files are
    // written again every time.
    void SetUp() override {
        provider_->writeKeys(folder.path() / "key.pem", folder.path() / "public.pem");
        testsupport::writeFile(folder.path() / "data", signedInfo);
    }

    // openssl's digest of the data file (raw bytes), with the digest option given.
    std::string opensslDigest(const std::string& option) const {
        // Besides the returned bytes, the run leaves the digest file in the folder; opensslVerify
        // and the signing command take it as their input.
        const auto run = testsupport::runOpenssl(
            {"dgst", "-engine", "gost", option, "-binary", "-out", "digest", "data"}, folder.path());
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed run is recorded
        // and the read still follows.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return testsupport::readFile(folder.path() / "digest");
    }

    // Needs an earlier opensslDigest call, because pkeyutl checks the signature against the digest
    // file and not against the data. The signature is written as given, in openssl's byte order,
    // over that of any earlier call.
    testsupport::OpensslRun opensslVerify(const std::string& signature) const {
        testsupport::writeFile(folder.path() / "signature", signature);
        return testsupport::runOpenssl({"pkeyutl", "-engine", "gost", "-verify", "-pubin", "-inkey", "public.pem",
                                        "-in", "digest", "-sigfile", "signature"},
                                       folder.path());
    }

    const boost::shared_ptr<korvo::plugin::crypto::testing::FakeCertificate> certificate =
        korvo::plugin::xml_test::certificateOf(provider_, oid::cpGostR3411_12_256);
    const xml::Gost2012Hash256AlgorithmHandler handler;
    testsupport::TempDir folder;
    static boost::shared_ptr<GostTestProvider> provider_;
};

boost::shared_ptr<GostTestProvider> GostHandlerTest::provider_;

TEST_F(GostHandlerTest, TheSignatureValueVerifiesWithOpensslOverTheSameDigest) {
    // Called for the file it leaves behind; the returned bytes are not needed here.
    opensslDigest("-md_gost12_256");
    const xml::PrivateKey key(certificate, provider_);
    const auto chain = chainOf(signedInfo);
    safeBuffer result;
    const unsigned int length =
        handler.signToSafeBuffer(chain.get(), c::xmldsig_cpxmlsec_gostr34102012_gostr34112012_256, &key, 0, result);
    const std::string text(result.rawCharBuffer(), length);
    const std::string signature = base64::decode(text);
    // A 256-bit key gives two 32-byte numbers, 64 bytes in all, which is 88 characters of base64.
    ASSERT_EQ(signature.size(), 64u);
    const auto verified = opensslVerify(signature);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("Signature Verified Successfully"), std::string::npos) << verified.output;
    // The provider's own order is not what openssl reads: the value really is reversed.
    EXPECT_NE(opensslVerify(std::string(signature.rbegin(), signature.rend())).exitCode, 0);
}

TEST_F(GostHandlerTest, AnOpensslSignatureVerifiesThroughTheHandlerAndAChangedOneDoesNot) {
    opensslDigest("-md_gost12_256");
    // pkeyutl signs the digest file as it stands and does not hash it again, so the handler has to
    // arrive at the same digest from the chain.
    const auto run = testsupport::runOpenssl(
        {"pkeyutl", "-engine", "gost", "-sign", "-inkey", "key.pem", "-in", "digest", "-out", "signature"},
        folder.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string signature = testsupport::readFile(folder.path() / "signature");
    const std::string text = base64::encode(signature);
    std::string wrapped;
    // Cuts the 88 characters into five lines of 16 and one of 8, each followed by CR, LF and a
    // space, the way XML text may be wrapped. The handler has to skip this white space.
    for (std::size_t i = 0; i < text.size(); i += 16) {
        wrapped += text.substr(i, 16) + "\r\n ";
    }
    std::string changed = signature;
    // Flips one bit and keeps the length, so the refusal has to come from the signature check
    // itself.
    changed[10] = static_cast<char>(changed[10] ^ 0x01);

    const xml::PublicKey key(certificate, provider_);
    const auto verify = [&](const std::string& data, const std::string& value) {
        // Reading a chain to its end uses it up, so each verification builds its own.
        const auto chain = chainOf(data);
        return handler.verifyBase64Signature(chain.get(), c::xmldsig_cpxmlsec_gostr34102012_gostr34112012_256,
                                             value.c_str(), 0, &key);
    };
    EXPECT_TRUE(verify(signedInfo, text));
    EXPECT_TRUE(verify(signedInfo, wrapped));
    EXPECT_FALSE(verify(signedInfo, base64::encode(changed)));
    // One added space changes the digest, so a signature that was good above no longer fits.
    EXPECT_FALSE(verify(signedInfo + " ", text));
}

TEST_F(GostHandlerTest, EachHandlerDigestsWithItsOwnHashWhateverTheUri) {
    const xml::Gost94AlgorithmHandler gost94;
    const xml::Gost2012Hash512AlgorithmHandler gost512;
    // The clone has to keep the 512-bit hash of the handler it came from; the last row checks
    // that.
    const std::unique_ptr<XSECAlgorithmHandler> clone512(gost512.clone());
    struct Row {
        const XSECAlgorithmHandler& handler;
        const XMLCh* uri;
        const char* option;
    };
    // appendHashTxfm is given no key, so the provider can only come from this scope.
    const xml::ProviderScope scope(provider_);
    // Three rows pair a handler with the URI of another hash: gost94 gets a 512-bit URI and must
    // still give the -md_gost94 digest.
    for (const Row& row : {Row{gost94, c::xmldsig_cpxmlsec_gostr34112012_512, "-md_gost94"},
                           Row{handler, c::xmldsig_cpxmlsec_gostr34102012_gostr34112012_256, "-md_gost12_256"},
                           Row{gost512, c::xmldsig_gostr3411, "-md_gost12_512"},
                           Row{*clone512, c::xmldsig_cpxmlsec_gostr34112012_256, "-md_gost12_512"}}) {
        const auto chain = chainOf(signedInfo);
        ASSERT_TRUE(row.handler.appendHashTxfm(chain.get(), row.uri));
        EXPECT_EQ(output(*chain), opensslDigest(row.option)) << row.option;
    }
}

TEST(GostHandler, DigestsWithoutAKeyUseTheProviderOfTheThreadsScope) {
    const xml::Gost2012Hash512AlgorithmHandler handler;
    // Has to run before a scope is opened on this thread: with neither key nor scope there is no
    // provider, which is code 30034.
    EXPECT_EQ(codeOf([&] { handler.appendHashTxfm(chainOf("data").get(), c::xmldsig_gostr3411); }), 30034);

    const auto outer = boost::make_shared<RecordingProvider>("outer");
    const auto inner = boost::make_shared<RecordingProvider>("inner");
    const xml::ProviderScope outerScope(outer);
    {
        const xml::ProviderScope innerScope(inner);
        const auto chain = chainOf("data");
        handler.appendHashTxfm(chain.get(), c::xmldsig_gostr3411);
        // The recorded digest is the requested OID, a colon and the input, so this also shows that
        // the handler's own hash was asked for.
        EXPECT_EQ(output(*chain), "1.2.643.7.1.1.2.3:data");
    }
    // The inner scope has ended and the outer one is in force again, so each provider ends with
    // one hash made.
    handler.appendHashTxfm(chainOf("data").get(), c::xmldsig_gostr3411);
    EXPECT_EQ(inner->hashesMade(), 1);
    EXPECT_EQ(outer->hashesMade(), 1);

    // A signature hash with a GOST key takes the key's provider, whatever the scope says.
    const auto keyProvider = boost::make_shared<RecordingProvider>("key");
    const xml::PrivateKey key(korvo::plugin::xml_test::certificateOf(keyProvider, ""), keyProvider);
    handler.appendSignatureHashTxfm(chainOf("data").get(), c::xmldsig_gostr3411, &key);
    EXPECT_EQ(keyProvider->hashesMade(), 1);
    // The outer scope is still open here, yet its count stays at 1.
    EXPECT_EQ(outer->hashesMade(), 1);
}

TEST(GostHandler, SigningNeedsAPrivateKeyVerifyingAPublicKeyAndAProviderWithTheHash) {
    const xml::Gost2012Hash256AlgorithmHandler handler;
    const auto provider = boost::make_shared<RecordingProvider>("signature");
    const auto certificate = korvo::plugin::xml_test::certificateOf(provider, "");
    const xml::PrivateKey privateKey(certificate, provider);
    const xml::PublicKey publicKey(certificate, provider);
    safeBuffer result;
    const XMLCh* uri = c::xmldsig_cpxmlsec_gostr34102012_gostr34112012_256;
    // A key of the wrong kind is refused with a code for the operation, 30001 for signing and
    // 30002 for verifying; a null key counts as a wrong one.
    EXPECT_EQ(codeOf([&] { handler.signToSafeBuffer(chainOf("d").get(), uri, &publicKey, 0, result); }), 30001);
    EXPECT_EQ(codeOf([&] { handler.verifyBase64Signature(chainOf("d").get(), uri, "AA==", 0, &privateKey); }), 30002);
    EXPECT_EQ(codeOf([&] { handler.signToSafeBuffer(chainOf("d").get(), uri, nullptr, 0, result); }), 30001);

    const auto noHash = boost::make_shared<korvo::plugin::crypto::testing::FakeProvider>(80, L"no hash");
    const xml::PrivateKey withoutHash(certificate, noHash);
    // A provider that makes no hash object gives 30008, while a key without a provider gives
    // 30034, the code for a missing scope.
    EXPECT_EQ(codeOf([&] { handler.signToSafeBuffer(chainOf("d").get(), uri, &withoutHash, 0, result); }), 30008);
    const xml::PrivateKey withoutProvider(certificate, nullptr);
    EXPECT_EQ(codeOf([&] { handler.signToSafeBuffer(chainOf("d").get(), uri, &withoutProvider, 0, result); }), 30034);

    // Provider order reversed into the value, and back for verification.
    EXPECT_EQ(handler.signToSafeBuffer(chainOf("d").get(), uri, &privateKey, 0, result), 12u);
    // The nine bytes of "signature" become 12 characters without padding. No length is passed
    // here, so the handler must also end the text with a zero.
    EXPECT_EQ(std::string(result.rawCharBuffer()), base64::encode("erutangis"));
    // This value decodes to "erutangis", which is turned round to "signature" and accepted; the
    // next one decodes to "signature" and is refused once reversed.
    EXPECT_TRUE(handler.verifyBase64Signature(chainOf("d").get(), uri, "ZXJ1dGFuZ2lz", 0, &publicKey));
    EXPECT_FALSE(handler.verifyBase64Signature(chainOf("d").get(), uri, "c2lnbmF0dXJl", 0, &publicKey));
}

TEST(GostKeys, APublicKeyFromCertificateTextReadsWrappedBase64) {
    const auto provider = boost::make_shared<RecordingProvider>("s");
    std::string read;
    // Stands in for the certificate parser and keeps the bytes it was handed, so the decoding can
    // be checked separately.
    const auto reader = [&](const std::string& der) {
        read = der;
        return korvo::plugin::xml_test::certificateOf(provider, oid::cpGostR3411_12_256);
    };
    const xml::PublicKey key(u"MIIB\r\n  AAEC\n", reader, provider);
    EXPECT_EQ(read, base64::decode("MIIBAAEC"));
    EXPECT_EQ(key.certificate()->hashAlgorithm(), oid::cpGostR3411_12_256);
    EXPECT_EQ(key.provider(), provider);
    const std::unique_ptr<XSECCryptoKey> clone(key.clone());
    // Compares pointers: the clone must share the certificate object. The cast to a reference
    // throws if the clone is of another type.
    EXPECT_EQ(dynamic_cast<const xml::PublicKey&>(*clone).certificate(), key.certificate());
    EXPECT_EQ(clone->getKeyType(), XSECCryptoKey::KEY_NONE);
    EXPECT_EQ(clone->getProviderName(), nullptr);

    // A reader that returns null means the bytes were no certificate, which is code 30014.
    EXPECT_EQ(codeOf([&] {
                  xml::PublicKey(
                      u"MIIB", [](const std::string&) { return nullptr; }, provider);
              }),
              30014);
    // The asterisk is outside the base64 alphabet, so decoding fails with its own exception and
    // there are no bytes for the reader.
    EXPECT_THROW(xml::PublicKey(u"MI*B", reader, provider), base64::DecodeError);
}

}  // namespace
