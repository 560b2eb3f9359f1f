// Certificate requests made through the CryptoAPI stand-in and judged by OpenSSL with the GOST engine: the
// signature verifies, the subject keeps its string types, and the extensions and attributes are those the
// parameters ask for.
#include "wincrypt_backend_support.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/csr_creator_params.h"
#include "crypto_core/i_csr_creator.h"
#include "crypto_select/crypto_factory.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "wincrypt/csr_creator.h"
#include "wincrypt/provider.h"

#include "testsupport/error_code.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>

namespace korvo::plugin::wincrypt_test {
namespace {

using crypto::CsrCreatorParams;

using testsupport::codeOf;

// Builds certificate requests and has the openssl command judge them. params fills a record that
// is valid as it stands; a test changes the fields it is about, passes the record to a creator and
// hands the result to verified, which returns OpenSSL's printout for text searches. The error
// cases start from the same base record, so a refusal comes from the one field changed. Container
// names are numbered by a shared counter, because a name already taken is refused.
class CsrCreatorTest : public BackendTest {
protected:
    static boost::shared_ptr<CsrCreatorParams> params(crypto::IProvider::Type type, const std::wstring& name) {
        auto made = boost::make_shared<CsrCreatorParams>();
        made->provider = boost::make_shared<wincrypt::Provider>(type, name);
        // The source text is UTF-8 and the record takes cp1251. The last component is named by its
        // OID; its digits come out as UTF8STRING, while those of OGRN, SNILS and INN come out as
        // NUMERICSTRING.
        made->subject = converter::utf8_to_cp1251(
            "C=RU;CN=Иван Петров;E=ivan@example.org;OGRN=1027700132195;"
            "SNILS=12345678901;INN=007712345678;1.2.643.100.5=1234567890123");
        made->container = "cp2-" + std::to_string(++counter_);
        made->exportable = true;
        made->keyUsage = 0x80 | 0x40;
        made->certificatePolicies = {"1.2.643.100.113.1", "1.2.643.100.113.2"};
        return made;
    }

    // The request in OpenSSL's text form after its signature verified; empty when it did not.
    std::string verified(const crypto::ICsrCreator::Result& result) {
        writeWork("request.der", capi_test::toBytes(base64::decode(result.request)));
        const auto run = openssl({"req", "-inform", "DER", "-in", "request.der", "-verify", "-noout", "-text",
                                  "-nameopt", "multiline,show_type"});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        // Both signs are required, the exit code and the text, so a caller that gets a printout
        // knows that the signature held.
        return run.exitCode == 0 && run.out.find("verify OK") != std::string::npos ? run.out : std::string();
    }

    // Static, as GoogleTest makes a new fixture object for each test: a plain member would start
    // at zero again and hand out names already used.
    static int counter_;
};

int CsrCreatorTest::counter_ = 0;

TEST_F(CsrCreatorTest, RequestThatOpensslVerifies) {
    auto p = params(80, cryptoPro2012);
    p->extendedKeyUsageOids = {"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"};
    p->subjectAlternativeNames = {"a.example", "b.example"};
    p->userPrincipalName = "ivan@example.org";
    p->identificationKind = "remotesystem";
    p->subjectSignTool = "Средство";
    p->attributeOids = {"1.3.6.1.4.1.311.13.2.3", "1.3.6.1.4.1.311.13.2.2"};
    // The pairs need no entry in attributeOids: they bring 1.3.6.1.4.1.311.13.2.1 into the request
    // by themselves.
    p->nameValuePairs = {{"ValidityPeriod", "Years"}, {"ValidityPeriodUnits", "2"}};

    const auto creator = crypto::CryptoFactory().impl()->csrCreator({p->provider});
    ASSERT_TRUE(creator);
    const auto result = (*creator)(p);
    ASSERT_TRUE(result);
    // The container's unique name as the provider reports it ends with the name asked for.
    ASSERT_GE(result->container.size(), p->container.size());
    // Compares the tail: for a name of five characters, such as cp2-1, the last five. The length
    // check before it keeps the subtraction from wrapping below zero.
    EXPECT_EQ(result->container.substr(result->container.size() - p->container.size()), p->container);
    EXPECT_TRUE(result->exportable);
    EXPECT_FALSE(result->publicKey.empty());

    const std::string text = verified(*result);
    ASSERT_FALSE(text.empty());
    // OpenSSL escapes letters outside ASCII in the subject: U0418 and U0432 are the first two
    // letters of the name Иван. The other entries are searched as they are printed, in no
    // particular order.
    for (const char* expected : {
             "countryName               = PRINTABLESTRING:RU",
             "commonName                = UTF8STRING:\\U0418\\U0432",
             "emailAddress              = IA5STRING:ivan@example.org",
             "NUMERICSTRING:1027700132195",
             "NUMERICSTRING:12345678901",
             "NUMERICSTRING:007712345678",
             "UTF8STRING:1234567890123",
             "X509v3 Key Usage: critical",
             "Digital Signature, Non Repudiation",
             "X509v3 Certificate Policies: critical",
             "Policy: Class of Signing Tool KC1",
             "Policy: Class of Signing Tool KC2",
             "X509v3 Extended Key Usage:",
             "TLS Web Client Authentication, E-mail Protection",
             "X509v3 Subject Alternative Name:",
             "DNS:a.example, DNS:b.example, othername: UPN::ivan@example.org",
             "X509v3 Subject Key Identifier:",
             "Signing Tool of Subject:",
             "Средство",
             "1.2.643.100.114:",
             "1.3.6.1.4.1.311.13.2.3",
             "1.3.6.1.4.1.311.13.2.2",
             "1.3.6.1.4.1.311.13.2.1",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    EXPECT_EQ(text.find("1.3.6.1.4.1.311.21.20"), std::string::npos) << "not asked for";
    // The identification kind "remotesystem" is the INTEGER 3 under 1.2.643.100.114.
    const std::string kind("\x06\x05\x2A\x85\x03\x64\x72\x04\x03\x02\x01\x03", 12);
    // The printout was searched only for the extension's OID, so its value is looked up in the raw
    // DER: seven bytes of OID, then an octet string that wraps the INTEGER. A critical extension
    // would have a flag between the two, so the match also shows that it is not critical.
    EXPECT_NE(base64::decode(result->request).find(kind), std::string::npos);
}

TEST_F(CsrCreatorTest, OnlyWhatIsAskedFor) {
    auto p = params(80, cryptoPro2012);
    // params sets these fields, so they are taken back to see what a bare request still holds.
    p->keyUsage = 0;
    p->certificatePolicies.clear();
    p->exportable = false;
    const auto result = wincrypt::CsrCreator()(p);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->exportable);
    const std::string text = verified(*result);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("X509v3 Key Usage: critical"), std::string::npos) << "present with no bit set";
    // The last entry is a common prefix, so it rules out the attributes ending in .1, .2 and .3 at
    // once.
    for (const char* absent : {"Certificate Policies", "Extended Key Usage", "Subject Alternative Name",
                               "1.2.643.100.114", "1.3.6.1.4.1.311.13.2"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    // No record gives a null result and not an exception.
    EXPECT_FALSE(wincrypt::CsrCreator()(nullptr));
}

// All five attributes at once: the three enrolment attributes by OID, the name-value pairs and the extensions.
TEST_F(CsrCreatorTest, EveryAttributeAtOnce) {
    auto p = params(80, cryptoPro2012);
    p->attributeOids = {"1.3.6.1.4.1.311.21.20", "1.3.6.1.4.1.311.13.2.2", "1.3.6.1.4.1.311.13.2.3"};
    p->nameValuePairs = {{"ValidityPeriod", "Years"}};
    const auto result = wincrypt::CsrCreator()(p);
    ASSERT_TRUE(result);
    const std::string text = verified(*result);
    ASSERT_FALSE(text.empty());
    for (const char* expected : {"1.3.6.1.4.1.311.13.2.3", "1.3.6.1.4.1.311.13.2.2", "1.3.6.1.4.1.311.13.2.1",
                                 "1.3.6.1.4.1.311.21.20", "Requested Extensions:", "X509v3 Key Usage: critical"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

TEST_F(CsrCreatorTest, KeyOfTheStrongProvider) {
    auto p = params(81, cryptoPro2012Strong);
    // This 512-bit set goes with the type 81 provider; the Errors test shows type 80 refusing the
    // same OID.
    p->publicKeyAlgorithmParamSet = "1.2.643.7.1.2.1.2.1";
    const auto result = wincrypt::CsrCreator()(p);
    ASSERT_TRUE(result);
    const std::string text = verified(*result);
    // verified returns empty text on failure, so this search then fails too and needs no check of
    // its own before it.
    EXPECT_NE(text.find("GOST R 34.10-2012 with 512 bit modulus"), std::string::npos) << text;
}

TEST_F(CsrCreatorTest, Errors) {
    const struct {
        const char* what;
        std::function<void(CsrCreatorParams&)> change;
        int code;
    } cases[] = {
        {"unknown parameter set", [](CsrCreatorParams& p) { p.publicKeyAlgorithmParamSet = "1.2.3.4"; }, 30007},
        {"a set of a key the provider does not make",
         [](CsrCreatorParams& p) { p.publicKeyAlgorithmParamSet = "1.2.643.7.1.2.1.2.1"; }, 30007},
        {"unknown identification kind", [](CsrCreatorParams& p) { p.identificationKind = "kiosk"; }, 30024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each row, so that one row's change does not reach the next.
        auto p = params(80, cryptoPro2012);
        c.change(*p);
        EXPECT_EQ(codeOf([&] { wincrypt::CsrCreator()(p); }), c.code);
    }
    // Policies and extended key usages that are no dotted OID, or whose arcs no encoding holds, are refused before
    // any container is made.
    const std::string hugeArc = "2.99999999999999999999";
    for (const auto& change : std::vector<std::function<void(CsrCreatorParams&)>>{
             [](CsrCreatorParams& p) { p.extendedKeyUsageOids = {"not an oid"}; },
             [](CsrCreatorParams& p) { p.certificatePolicies = {"not an oid"}; },
             [&](CsrCreatorParams& p) {
                 // The first policy is valid, so the check has to go on to the second one.
                 p.certificatePolicies = {"1.2.643.100.113.1", hugeArc};
             },
             [&](CsrCreatorParams& p) { p.extendedKeyUsageOids = {"1.3.6.1.5.5.7.3.2." + hugeArc.substr(2)}; }}) {
        auto p = params(80, cryptoPro2012);
        change(*p);
        EXPECT_EQ(codeOf([&] { wincrypt::CsrCreator()(p); }), 50014);
    }
    // A container name already taken.
    auto p = params(80, cryptoPro2012);
    // The first request takes the name, and the same record is then refused. Any code but 0 will
    // do.
    ASSERT_TRUE(wincrypt::CsrCreator()(p));
    EXPECT_NE(codeOf([&] { wincrypt::CsrCreator()(p); }), 0);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
