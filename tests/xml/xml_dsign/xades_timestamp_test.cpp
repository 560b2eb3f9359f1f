// The XAdES-T step after a signing request: it stamps the signature the signing just made (the one the signed
// document names), never an older one with an empty stamp element, and without a place for the stamp it fails with
// its code before anything is sent. The authority is a real one on loopback; `openssl ts -verify` judges the stamp.
#include "xml_signature_fixture.h"

#include "support/signer.h"

#include "crypto_core/crypto_constants.h"
#include "process/exception.h"
#include "shared/network.h"
#include "ssl/cadest.h"
#include "xml_dsign/constants.h"
#include "xml_dsign/request_signing.h"

#include <testsupport/error_code.h>
#include <testsupport/time_stamp_authority.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace xml = korvo::plugin::xml;
namespace c = korvo::plugin::crypto::constant;
namespace testsupport = korvo::plugin::testsupport;
using korvo::plugin::testsupport::codeOf;
using korvo::plugin::xml_test::changed;
using korvo::plugin::xml_test::document;
using korvo::plugin::xml_test::XmlSignatureTest;
using Mode = testsupport::TimeStampAuthority::Mode;
using Transformer = korvo::plugin::ssl::cadest::xmldsig::Transformer;

// A creator the step must never call: the signature comes from the stream.
class UntouchableCreator : public korvo::plugin::crypto::SignatureFactory::Creator {
public:
    // ADD_FAILURE records the failure without leaving the function, so an empty stream is still
    // returned to satisfy the signature.
    std::unique_ptr<std::stringstream> operator()(const boost::shared_ptr<korvo::plugin::crypto::ICertificate>&,
                                                  std::istream&) const override {
        ADD_FAILURE() << "the creator was called";
        return std::make_unique<std::stringstream>();
    }
};

class XadesTimeStamp : public XmlSignatureTest {
protected:
    // This static function hides the base class's one, so the base setup has to be called
    // explicitly, and it runs before the application is ensured.
    static void SetUpTestSuite() {
        XmlSignatureTest::SetUpTestSuite();
        ssl_test::ensureApplication();
    }

    // A request of type "" that requires a time stamp, its signature received by the element of the XPath.
    static xml::SignatureContext stamped(const std::string& signTo) {
        auto context = gost();
        context.xades = true;
        context.timestamp = true;
        context.signToElementXPath = signTo;
        return context;
    }

    // Pass the returned pointer on to the step as it is. Taking str() from it leaves plain bytes,
    // which no longer say which signature was just made.
    static std::unique_ptr<std::stringstream> signedDocument(const std::string& bytes,
                                                             const xml::SignatureContext& context) {
        std::istringstream input(bytes);
        return xml::signDocument(input, certificate(), context);
    }

    static Transformer at(const std::string& url) { return Transformer(url, "application/timestamp-query", 3); }

    // The text of each signature's EncapsulatedTimeStamp, in document order ("-" for a signature without one).
    static std::vector<std::string> stamps(const std::string& bytes) {
        // The relative XPath keeps the search inside the given signature, and local-name() makes
        // it independent of the prefix. An empty string therefore means a stamp element with no
        // text, while "-" means no such element.
        xml::XmlDocument parsed{boost::string_view(bytes)};
        std::vector<std::string> texts;
        for (const auto& signature : parsed.elementsByTagNameNS(xml::constant::xmldsig_namespace, L"Signature")) {
            const auto stamp = parsed.valueRequest(L".//*[local-name()='EncapsulatedTimeStamp']", signature);
            texts.push_back(stamp ? korvo::plugin::converter::utf16_to_utf8(*stamp) : "-");
        }
        return texts;
    }
};

TEST_F(XadesTimeStamp, TheSignatureJustMadeIsStampedNotAnOlderOneWithAnEmptyStamp) {
    testsupport::TimeStampAuthority authority;
    // An older signature with an empty stamp element stands first in document order.
    const std::string older = signedDocument(document, stamped("/r:Request/Sender"))->str();
    // Signing the already signed bytes adds a second signature, and `made` stays a stream object
    // so that the step can tell which one is new. Both stamp elements are empty at this point, so
    // picking the first empty one would fill texts[0] and fail the test.
    auto made = signedDocument(older, stamped(""));
    const std::string result = at(authority.url())(UntouchableCreator(), *made)->str();
    const auto texts = stamps(result);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "") << "the older signature is left as it was";
    EXPECT_NE(texts[1], "");
    // One request shows that the older signature was not sent for stamping either.
    EXPECT_EQ(authority.requestCount(), 1u);
    const auto verified = testsupport::verifyXadesTimeStamp(result, authority.caCertificateFile(), folder.path(), 1);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verification: OK"), std::string::npos) << verified.output;
}

TEST_F(XadesTimeStamp, WithoutAPlaceForTheStampTheStepFailsBeforeAnythingIsSent) {
    testsupport::TimeStampAuthority authority;
    const std::string older = signedDocument(document, stamped("/r:Request/Sender"))->str();
    // Both variants start from a valid stamped request and switch off one setting, so each row
    // lacks just one thing the step needs.
    auto unstamped = stamped("");
    unstamped.timestamp = false;
    auto keyless = stamped("");
    keyless.addKeyInfo = false;
    // Builds a signed document that names a chosen signature, without signing again. The index
    // counts from zero: in `twice`, which holds two signatures, 1 is the newer and 2 is past the
    // end.
    const auto named = [](const std::string& bytes, std::size_t signature) {
        return std::unique_ptr<std::stringstream>(std::make_unique<xml::SignedDocument>(signature, bytes));
    };
    const std::string twice = signedDocument(older, stamped(""))->str();
    struct Row {
        const char* name;
        std::function<std::unique_ptr<std::stringstream>()> data;
    };
    // Each row holds a function because the data is a move-only stream, built when its row runs.
    // The lambdas capture locals by reference, so those must outlive the loop below.
    const Row rows[] = {
        {"the signature made has no stamp element, an older one has", [&] { return signedDocument(older, unstamped); }},
        {"the signature made has no certificate", [&] { return signedDocument(older, keyless); }},
        {"its stamp element is not empty",
         [&] {
             // The search runs from the end, so the newer signature's element is the one replaced,
             // matching the index 1 passed to named. It relies on the signed bytes spelling the
             // empty element exactly like this; if it were absent, rfind would give npos and
             // replace would throw.
             const std::string empty = "<xades:EncapsulatedTimeStamp/>";
             const std::size_t second = twice.rfind(empty);
             return named(std::string(twice).replace(second, empty.size(),
                                                     "<xades:EncapsulatedTimeStamp>AAAA</xades:EncapsulatedTimeStamp>"),
                          1);
         }},
        {"the document has no such signature", [&] { return named(twice, 2); }},
        {"the data names no signature",
         [&] { return std::unique_ptr<std::stringstream>(new std::stringstream(older)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto data = row.data();
        // All five rows expect the same code, so the trace name is what tells them apart when one
        // fails.
        EXPECT_EQ(codeOf([&] { at(authority.url())(UntouchableCreator(), *data); }), 30036);
    }
    // The authority is shared by all the rows, so a single zero count after the loop covers every
    // one of them.
    EXPECT_EQ(authority.requestCount(), 0u);
}

TEST_F(XadesTimeStamp, TheAuthoritysFailuresReachTheCallerWithTheirCodes) {
    testsupport::TimeStampAuthority authority;
    struct Row {
        const char* name;
        // Runs just before the row's signing and changes the shared authority. A mode stays set
        // until a later row replaces it, so a new row should set its own instead of relying on the
        // default.
        std::function<void()> arrange;
        std::string url;
        int code;
    };
    // The first row needs no arranging because its address has an unsupported scheme. Two rows
    // share 20017: a token that fails verification and one whose certificate does not write back
    // are reported alike.
    const Row rows[] = {
        {"an address other than http or https", [] {}, "ftp://127.0.0.1/tsp", 20015},
        {"a rejection",
         [&] {
             authority.setMode(Mode::status);
             authority.setPkiStatus(2);
         },
         authority.url(), 20016},
        {"a token that does not verify", [&] { authority.setMode(Mode::badSignature); }, authority.url(), 20017},
        {"a token whose certificate does not write back", [&] { authority.setMode(Mode::unwritableSigner); },
         authority.url(), 20017},
        {"no time-stamp response", [&] { authority.setMode(Mode::garbage); }, authority.url(), 20018},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        // A fresh signature is made for each row, so no row receives a stream that an earlier
        // attempt has already read.
        auto made = signedDocument(document, stamped(""));
        // The transformer is built inside the lambda, so an error counts whether it comes from
        // construction or from the call.
        EXPECT_EQ(codeOf([&] { at(row.url)(UntouchableCreator(), *made); }), row.code);
    }
    // An HTTP failure is expected as a NetworkError and is checked by exception type, so it stands
    // outside the table of numeric codes.
    authority.setMode(Mode::httpError);
    auto made = signedDocument(document, stamped(""));
    EXPECT_THROW(at(authority.url())(UntouchableCreator(), *made), korvo::plugin::network::exception::NetworkError);
}

}  // namespace
