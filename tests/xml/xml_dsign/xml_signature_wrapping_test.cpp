// Signature wrapping: a page moves the signed element (or the XAdES signed properties) to where nobody reads it and
// puts other content with the same Id where readers look. A "#id" that more than one element carries is refused at
// signing and verifies false; and every Reference the library would load, those of a ds:Manifest anywhere in the
// document included, is held to the same-document, known-transform rule before anything is read.
#include "xml_signature_fixture.h"

#include "crypto_core/crypto_constants.h"
#include "process/exception.h"

#include <testsupport/error_code.h>
#include <testsupport/loopback_listener.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace c = korvo::plugin::crypto::constant;
using korvo::plugin::testsupport::codeOf;
using korvo::plugin::xml_test::changed;
using korvo::plugin::xml_test::document;
using korvo::plugin::xml_test::XmlSignatureTest;

class SignatureWrapping : public XmlSignatureTest {};

// The code and the attached text of the error a call raises.
std::pair<int, std::string> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const korvo::plugin::exception::Exception& e) {
        const std::string* message = boost::get_error_info<korvo::plugin::exception::Message_>(e);
        return {e.code().value(), message != nullptr ? *message : std::string()};
    }
    return {0, {}};
}

TEST_F(SignatureWrapping, AMovedSmevElementWithOtherContentInItsPlaceVerifiesFalse) {
    const std::string signedDocument = sign(document, detached());
    ASSERT_TRUE(verify(signedDocument).at(0).valid);
    const std::size_t start = signedDocument.find(R"(<r:Data Id="data-1">)");
    const std::size_t end = signedDocument.find("</r:Data>") + sizeof "</r:Data>" - 1;
    ASSERT_NE(start, std::string::npos);
    const std::string original = signedDocument.substr(start, end - start);
    // The signed element goes into a header nobody reads; readers find other content where it stood.
    const std::string wrapped = changed(changed(signedDocument, original, changed(original, "второй", "подмена")),
                                        "<Sender", "<r:Header>" + original + "</r:Header><Sender");
    const auto rows = verify(wrapped);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].valid) << wrapped;
    // A request that names the signer's certificate gets the same answer: the row is the signer's, and not valid.
    EXPECT_EQ(rows[0].certificate->raw(), der_);
}

TEST_F(SignatureWrapping, XadesSignedPropertiesCopiedIntoAnEarlierObjectVerifyFalse) {
    auto xades = gost();
    xades.xades = true;
    const std::string signedDocument = sign(document, xades);
    ASSERT_TRUE(verify(signedDocument).at(0).valid);
    const std::size_t start = signedDocument.find("<xades:SignedProperties");
    const std::size_t end = signedDocument.find("</xades:SignedProperties>") + sizeof "</xades:SignedProperties>" - 1;
    ASSERT_NE(start, std::string::npos);
    const std::string properties = signedDocument.substr(start, end - start);
    const std::size_t time = properties.find("<xades:SigningTime>") + sizeof "<xades:SigningTime>" - 1;
    const std::string forged = std::string(properties).replace(time, 4, "1999");
    // The original properties in an earlier ds:Object, a changed signing time where readers look.
    const std::string wrapped =
        changed(changed(signedDocument, properties, forged), "<ds:Object",
                R"(<ds:Object xmlns:xades="http://uri.etsi.org/01903/v1.3.2#"><xades:QualifyingProperties>)" +
                    properties + "</xades:QualifyingProperties></ds:Object><ds:Object");
    const auto rows = verify(wrapped);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].valid) << wrapped;
}

// Every way another element may carry the value: as Id, ID or id, in no namespace or in one (the WS-Security
// utility namespace the verifier knows, the one a request's referenceNS names, the xml namespace).
struct Carrier {
    const char* name;
    const char* element;
};
const Carrier carriers[] = {
    {"Id", R"(<r:Early Id="body-1"/>)"},
    {"ID", R"(<r:Early ID="body-1"/>)"},
    {"id", R"(<r:Early id="body-1"/>)"},
    {"wsu:Id",
     R"(<r:Early xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd" )"
     R"(wsu:Id="body-1"/>)"},
    {"r:Id", R"(<r:Early r:Id="body-1"/>)"},
    {"xml:id", R"(<r:Early xml:id="body-1"/>)"},
    {"r:ID", R"(<r:Early r:ID="body-1"/>)"},
};

TEST_F(SignatureWrapping, SigningRefusesAnIdThatAnotherElementCarriesBeforeAnythingIsSigned) {
    auto byElement = gost();
    byElement.transforms = {c::uri_exc_c14n_noc};
    byElement.elementToSignXPath = "/r:Request/r:Body";
    byElement.signToElementXPath = "/r:Request/r:Tail";
    auto byValue = byElement;
    byValue.elementToSignXPath.clear();
    byValue.referenceURI = "body-1";
    for (const Carrier& carrier : carriers) {
        SCOPED_TRACE(carrier.name);
        const std::string shared = changed(document, "<Sender", std::string(carrier.element) + "<Sender");
        for (const auto& context : {byElement, byValue}) {
            const int hashes = provider_->hashesMade();
            const auto [code, message] = failureOf([&] { sign(shared, context); });
            EXPECT_EQ(code, 20022);
            EXPECT_EQ(message, "body-1");
            EXPECT_EQ(provider_->hashesMade(), hashes) << "something was digested";
        }
    }
    EXPECT_TRUE(verify(sign(document, byElement)).at(0).valid);
}

TEST_F(SignatureWrapping, AReferencedIdThatAnotherElementCarriesVerifiesFalseWhereverItStands) {
    auto context = gost();
    context.transforms = {c::uri_exc_c14n_noc};
    context.elementToSignXPath = "/r:Request/r:Body";
    context.signToElementXPath = "/r:Request/r:Tail";
    const std::string signedDocument = sign(document, context);
    for (const Carrier& carrier : carriers) {
        for (const char* before : {"<Sender", "</r:Tail>"}) {
            SCOPED_TRACE(std::string(carrier.name) + " before " + before);
            const auto rows = verify(changed(signedDocument, before, std::string(carrier.element) + before));
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_FALSE(rows[0].valid);
        }
    }
}

// A signature whose SignedInfo also names a ds:Manifest that stands elsewhere in the document.
std::string withManifest(const std::string& signedDocument, const std::string& manifests) {
    const std::string reference = R"(<ds:Reference Type="http://www.w3.org/2000/09/xmldsig#Manifest" URI="#m1">)"
                                  R"(<ds:DigestMethod Algorithm="urn:ietf:params:xml:ns:cpxmlsec:algorithms:)"
                                  R"(gostr34112012-256"/><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>)";
    return changed(
        changed(signedDocument, "</ds:SignedInfo>", reference + "</ds:SignedInfo>"), "<r:Tail/>",
        R"(<r:Tail><ds:Object xmlns:ds="http://www.w3.org/2000/09/xmldsig#">)" + manifests + "</ds:Object></r:Tail>");
}

std::string manifest(const std::string& id, const std::string& reference) {
    return R"(<ds:Manifest Id=")" + id + R"(">)" + reference + "</ds:Manifest>";
}

std::string reference(const std::string& uri, const std::string& transform, const std::string& type = {}) {
    return R"(<ds:Reference URI=")" + uri + "\"" + (type.empty() ? "" : " Type=\"" + type + "\"") + "><ds:Transforms>" +
           transform +
           R"(</ds:Transforms><ds:DigestMethod Algorithm="urn:ietf:params:xml:ns:cpxmlsec:algorithms:)"
           R"(gostr34112012-256"/><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>)";
}

TEST_F(SignatureWrapping, TheReferencesOfAManifestElsewhereAreHeldToTheSameRules) {
    const korvo::plugin::testsupport::LoopbackListener listener;
    const std::string signedDocument = sign(document, gost());
    const std::string exclusive = R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)";
    const std::string xpath = R"(<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xpath-19991116">)"
                              "<ds:XPath>1</ds:XPath></ds:Transform>";
    const std::string xslt = R"(<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xslt-19991116"/>)";
    struct Row {
        const char* name;
        std::string manifests;
        int code;
    };
    const Row rows[] = {
        {"an XPath transform", manifest("m1", reference("#body-1", xpath)), 30008},
        {"an XSLT transform", manifest("m1", reference("#body-1", xslt)), 30008},
        {"a web address", manifest("m1", reference(listener.url("/data"), exclusive)), 20022},
        {"an XPath transform one manifest further",
         manifest("m1", reference("#m2", exclusive, "http://www.w3.org/2000/09/xmldsig#Manifest")) +
             manifest("m2", reference("#body-1", xpath)),
         30008},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(codeOf([&] { verify(withManifest(signedDocument, row.manifests)); }), row.code);
    }
    EXPECT_FALSE(listener.connected());
}

}  // namespace
