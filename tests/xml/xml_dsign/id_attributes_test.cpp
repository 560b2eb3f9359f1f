// Which attributes name an element: Id, ID and id in any namespace, and xml:id. A Reference "#value" to an element
// that carries the value in any of them is signed and checked on every road, so that a SAML assertion (ID) or an
// xml:id document signed here is read as the judge reads it, and a signature of theirs is checked here.
#include "xml_signature_fixture.h"

#include "crypto_core/crypto_constants.h"
#include "shared/base64.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

namespace xml = korvo::plugin::xml;
namespace testsupport = korvo::plugin::testsupport;
namespace c = korvo::plugin::crypto::constant;
using korvo::plugin::xml_test::Answer;
using korvo::plugin::xml_test::changed;
using korvo::plugin::xml_test::XmlSignatureTest;

class IdAttributes : public XmlSignatureTest {};

// A SAML 2.0 response whose assertion carries its Id in the attribute given.
std::string assertion(const std::string& idAttribute) {
    return R"(<samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" xmlns:u="urn:u" Version="2.0">)"
           R"(<saml:Assertion xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" )" +
           idAttribute +
           R"(="_a1" Version="2.0"><saml:Issuer>idp</saml:Issuer><saml:Subject>Иванов</saml:Subject>)"
           R"(</saml:Assertion></samlp:Response>)";
}

const char* const idAttributes[] = {"ID", "xml:id", "id", "Id", "u:ID", "u:id", "u:Id"};

// The signed document, or the text of the failure that signing ended with.
template <typename Sign>
std::string signedOrFailure(const Sign& sign) {
    try {
        return sign();
    } catch (const std::exception& e) {
        return std::string("signing failed: ") + e.what();
    }
}

const Answer good{{true}, 0};
const Answer bad{{false}, 0};

// A signature inside the assertion, [enveloped, exclusive], as identity providers sign, made the independent way:
// the digest of libxml2's exclusive form of the assertion and the signature value of libxml2's SignedInfo, both by
// the openssl tool.
std::string signedElsewhere(const std::string& source, const std::function<std::string(const std::string&)>& digest) {
    const std::string exclusive = c::uri_exc_c14n_noc;
    const std::string signature =
        R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo Id="signed-info">)"
        R"(<ds:CanonicalizationMethod Algorithm=")" +
        exclusive +
        R"("/><ds:SignatureMethod Algorithm="urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256"/>)"
        R"(<ds:Reference URI="#_a1"><ds:Transforms><ds:Transform Algorithm=")" +
        std::string(c::uri_envelope) + R"("/><ds:Transform Algorithm=")" + exclusive +
        R"("/></ds:Transforms><ds:DigestMethod Algorithm="urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256"/>)"
        R"(<ds:DigestValue>DIGEST</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue>)"
        R"(<ds:KeyInfo><ds:X509Data><ds:X509Certificate>CERTIFICATE</ds:X509Certificate></ds:X509Data></ds:KeyInfo>)"
        R"(</ds:Signature>)";
    const std::string placed = changed(source, "</saml:Issuer>", "</saml:Issuer>" + signature);
    return changed(placed, "DIGEST", digest(testsupport::canonicalFormOf(placed, "_a1", true, exclusive, false)));
}

TEST_F(IdAttributes, AnAssertionSignedElsewhereByAnyIdAttributeVerifiesOnBothRoads) {
    for (const char* attribute : idAttributes) {
        SCOPED_TRACE(attribute);
        const std::string unsigned_ =
            signedElsewhere(assertion(attribute), [this](const std::string& bytes) { return digestValue(bytes); });
        const std::string signedDocument =
            resigned(changed(unsigned_, "CERTIFICATE", korvo::plugin::base64::encode(der_)), false);
        const auto verdict = testsupport::judgeXmlSignatures(signedDocument, folder.path());
        ASSERT_TRUE(verdict.valid) << verdict.report;
        EXPECT_EQ(streamed(signedDocument), good);
        EXPECT_EQ(parsed(signedDocument), good);
        const std::string forged = changed(signedDocument, "Иванов", "Петров");
        EXPECT_FALSE(testsupport::judgeXmlSignatures(forged, folder.path()).valid);
        EXPECT_EQ(streamed(forged), bad);
        EXPECT_EQ(parsed(forged), bad);
    }
}

// Signing by referenceURI: the stream signs when it can tell the element ("detached"), the parsed document otherwise;
// both find the element by any Id attribute and leave it as it is. Judged by libxml2 and openssl (the SMEV
// transform, which the judge does not know, by its signature value), checked here on both roads.
TEST_F(IdAttributes, SigningByAnyIdAttributeSignsThatElementOnBothRoads) {
    auto exclusive = gost();
    exclusive.canonicalization = c::uri_exc_c14n_noc;
    exclusive.transforms = {c::uri_exc_c14n_noc};
    exclusive.referenceURI = "_a1";
    exclusive.signToElementXPath = "/samlp:Response";
    auto smev = exclusive;
    smev.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
    for (const char* attribute : idAttributes) {
        const std::string source = assertion(attribute);
        for (const auto& [chosen, smevChain] : {std::pair(exclusive, false), std::pair(smev, true)}) {
            const xml::SignatureContext& context = chosen;
            for (const bool request : {true, false}) {
                SCOPED_TRACE(std::string(attribute) + (smevChain ? ", SMEV" : ", exclusive") +
                             (request ? ", as a request" : ", parsed"));
                const std::string signedDocument =
                    signedOrFailure([&] { return request ? signRequest(source, context) : sign(source, context); });
                EXPECT_NE(signedDocument.find(R"(URI="#_a1")"), std::string::npos) << signedDocument;
                EXPECT_EQ(signedDocument.find("SigId-"), std::string::npos) << "an Id of its own was added";
                const auto verdict = smevChain ? testsupport::judgeXmlSignatureValues(signedDocument, folder.path())
                                               : testsupport::judgeXmlSignatures(signedDocument, folder.path());
                EXPECT_TRUE(verdict.valid) << verdict.report;
                EXPECT_EQ(streamed(signedDocument), good);
                EXPECT_EQ(parsed(signedDocument), good);
                const std::string forged = changed(signedDocument, "Иванов", "Петров");
                EXPECT_EQ(streamed(forged), bad);
                EXPECT_EQ(parsed(forged), bad);
            }
        }
    }
}

}  // namespace
