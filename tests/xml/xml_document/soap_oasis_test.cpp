/*
 * Checks how the SOAP envelope helpers and the WS-Security rewriting change a document, and which
 * error comes out when something they need is absent. Two string builders supply most inputs: one
 * writes an envelope with the signature still in its body, from which securityCreate starts, the
 * other an envelope whose Security header is already filled, from which removeOasisExtensions
 * starts. The results are read back through the DOM, and for a new and a rewritten envelope
 * xmllint also parses the written bytes. The rewriting works in place, so within a test the order
 * of calls matters, and element handles taken before a call are read after it.
 */
#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/oasis.h"
#include "xml_document/soap.h"
#include "xml_tool.h"

#include "xml_printers.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <xercesc/dom/DOMException.hpp>

#include <string>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
namespace soap = korvo::plugin::xml::soap;
namespace oasis = korvo::plugin::xml::oasis;
using korvo::plugin::xml_test::runXmllintOn;
using xml::XmlDocument;
using xml::XmlElement;
using Encoding = xml::XmlDocument::Encoding;

// These expected names are written out here and not taken from the library, so a changed constant
// there fails the comparisons with soap::xmlNamespace() and oasis::idNamespace().
constexpr wchar_t soapNs[] = L"http://schemas.xmlsoap.org/soap/envelope/";
constexpr wchar_t wsseNs[] = L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr wchar_t wsuNs[] = L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr wchar_t dsNs[] = L"http://www.w3.org/2000/09/xmldsig#";
constexpr wchar_t x509v3[] = L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
constexpr wchar_t base64Binary[] =
    L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
// The same text that signedEnvelope() puts into X509Certificate by default. The two must change
// together, because the tests expect to find this value in the token and again in the restored
// X509Data.
constexpr wchar_t certificate[] = L"MIIBszCCAWCgAwIBAgIUXk==";

// An envelope whose body holds a signed element and a ds:Signature with the certificate in its KeyInfo.
std::string signedEnvelope(const std::string& keyInfo =
                               "<ds:X509Data><ds:X509Certificate>MIIBszCCAWCgAwIBAgIUXk=="
                               "</ds:X509Certificate></ds:X509Data>") {
    // The ds prefix is declared on the Signature itself, so a keyInfo passed in may use it without
    // declaring it, while wsse and wsu are bound nowhere in this envelope. The Header is present
    // but empty, as securityCreate needs one to put its Security element in.
    return R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Header/>)"
           R"(<soapenv:Body><Запрос>данные</Запрос><ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">)"
           R"(<ds:SignatureValue>AAA=</ds:SignatureValue><ds:KeyInfo>)" +
           keyInfo + "</ds:KeyInfo></ds:Signature></soapenv:Body></soapenv:Envelope>";
}

// Matches by local name, so the signature is found whatever its prefix or namespace. The document
// must contain one, since the result is dereferenced unchecked. What comes back refers to the node
// in the document and is no copy: it still equals the signature after that has moved to the
// header.
XmlElement signatureOf(XmlDocument& document) {
    return *document.elementRequest(L"//*[local-name()='Signature']");
}

TEST(Soap, ANewEnvelopeHoldsAnEmptyHeaderAndBody) {
    EXPECT_STREQ(soap::xmlNamespace(), soapNs);
    EXPECT_STREQ(soap::xmlNamespaceName(), L"soapenv");
    const auto envelope = soap::xmlCreate();
    const std::string written = envelope->content<std::string>(Encoding::Utf8);
    // Compared as a whole string, so the standalone attribute, the blank before the end of the
    // declaration and the short form of the empty elements are all part of the expectation.
    EXPECT_EQ(written,
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?><soapenv:Envelope "
              "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Header/>"
              "<soapenv:Body/></soapenv:Envelope>");
    EXPECT_EQ(runXmllintOn(written, {"--noout"}).exitCode, 0);
    EXPECT_EQ(soap::getHeader(*envelope).getNextElementSibling(), soap::getBody(*envelope));
}

TEST(Soap, HeaderAndBodyAreFoundUnderAnyRootAndMissingOnesFail) {
    // The root is a plain r in no namespace: the lookup depends on the namespace of Header and
    // Body, not on an Envelope around them.
    XmlDocument other{boost::string_view(R"(<r xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body/></r>)")};
    EXPECT_TRUE(soap::tryBody(other));
    EXPECT_EQ(soap::getBody(other).tagName(), L"s:Body");
    EXPECT_FALSE(soap::tryHeader(other));
    try {
        soap::getHeader(other);
        FAIL() << "no error";
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::NoChildElement));
        // The error names the element without a prefix, unlike the attribute errors further down,
        // which report "wsse:Reference".
        EXPECT_EQ(*boost::get_error_info<xml::TagElementName>(e), "Header");
    }
    // The local names are right but the elements are in no namespace, so neither may be found.
    XmlDocument wrongNamespace{boost::string_view("<Envelope><Header/><Body/></Envelope>")};
    EXPECT_FALSE(soap::tryHeader(wrongNamespace));
    EXPECT_FALSE(soap::tryBody(wrongNamespace));
}

TEST(Oasis, SecurityCreateBuildsTheWsSecurityFormWithItsNamespacesAndAttributes) {
    XmlDocument document{boost::string_view(signedEnvelope())};
    XmlElement signature = signatureOf(document);
    // The one string passed here ends up in three places: as the actor attribute of Security, as
    // the wsu:Id of the token, and with "#" in front as the URI of the Reference. The last two
    // must agree, or the reference would not lead to its token.
    const XmlElement security = oasis::securityCreate(document, signature, L"http://smev.gosuslugi.ru/actors/smev");
    EXPECT_EQ(security.tagName(), L"wsse:Security");
    EXPECT_EQ(security.namespaceUri(), wsseNs);
    EXPECT_EQ(security.getParentNode(), soap::getHeader(document));
    // Read once by local name and namespace and once by qualified name: the first shows that the
    // attribute is really bound to the namespace, the second that it was written with the expected
    // prefix.
    EXPECT_EQ(security.getAttributeImpl(L"actor", soapNs), std::wstring(L"http://smev.gosuslugi.ru/actors/smev"));
    EXPECT_EQ(security.getAttributeImpl(L"soapenv:actor"), std::wstring(L"http://smev.gosuslugi.ru/actors/smev"));

    const std::vector<XmlElement> children = security.children();
    // Fatal on a mismatch, because the lines below index both children. The token comes first and
    // the signature after it.
    ASSERT_EQ(children.size(), 2u);
    const XmlElement& token = children[0];
    EXPECT_EQ(token.tagName(), L"wsse:BinarySecurityToken");
    EXPECT_EQ(token.getAttributeImpl(L"Id", wsuNs), std::wstring(L"http://smev.gosuslugi.ru/actors/smev"));
    EXPECT_EQ(token.getAttributeImpl(L"wsu:Id"), std::wstring(L"http://smev.gosuslugi.ru/actors/smev"));
    EXPECT_EQ(token.getAttributeImpl(L"EncodingType"), std::wstring(base64Binary));
    EXPECT_EQ(token.getAttributeImpl(L"ValueType"), std::wstring(x509v3));
    EXPECT_EQ(token.valueImpl(), certificate);
    EXPECT_EQ(children[1], signature);  // moved out of the body

    const XmlElement keyInfo = signature.firstChild(L"KeyInfo", dsNs);
    // The certificate now lives in the token alone; KeyInfo keeps just a reference to it.
    EXPECT_FALSE(keyInfo.tryFirstChild(L"X509Data", dsNs));
    const XmlElement reference = keyInfo.firstChild(L"SecurityTokenReference", wsseNs).firstChild(L"Reference", wsseNs);
    EXPECT_EQ(reference.tagName(), L"wsse:Reference");
    EXPECT_EQ(reference.getAttributeImpl(L"URI"), std::wstring(L"#http://smev.gosuslugi.ru/actors/smev"));
    EXPECT_EQ(reference.getAttributeImpl(L"ValueType"), std::wstring(x509v3));
    EXPECT_EQ(runXmllintOn(document.content<std::string>(Encoding::Utf8), {"--noout"}).exitCode, 0);

    // Without a SOAP Header there is no place for the Security element, and the call fails instead
    // of creating a header.
    XmlDocument noHeader{boost::string_view(R"(<e xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:Signature/></e>)")};
    XmlElement lonely = signatureOf(noHeader);
    EXPECT_THROW(oasis::securityCreate(noHeader, lonely, L"a"), ex::XmlException);
    EXPECT_THROW(oasis::securityCreate(document, signature, nullptr), std::logic_error);
}

TEST(Oasis, RemovingTheExtensionsGivesTheCertificateBackAsX509Data) {
    XmlDocument document{boost::string_view(signedEnvelope())};
    XmlElement signature = signatureOf(document);
    oasis::securityCreate(document, signature, L"actor-1");
    // Finds its match through what securityCreate wrote: URI "#actor-1" against wsu:Id "actor-1",
    // with the same ValueType on both.
    oasis::removeOasisExtensions(document);
    const XmlElement keyInfo = signature.firstChild(L"KeyInfo", dsNs);
    EXPECT_FALSE(keyInfo.tryFirstChild(L"SecurityTokenReference", wsseNs));
    const XmlElement x509Data = keyInfo.lastChild();
    // The restored elements carry the prefix dsig although the envelope used ds. The namespace is
    // the same, so code that reads them must look them up by namespace and not by prefix.
    EXPECT_EQ(x509Data.tagName(), L"dsig:X509Data");
    EXPECT_EQ(x509Data.firstChild(L"X509Certificate", dsNs).tagName(), L"dsig:X509Certificate");
    EXPECT_EQ(x509Data.firstChild(L"X509Certificate", dsNs).valueImpl(), certificate);
    // the token and the signature stay in the header
    const XmlElement security = soap::getHeader(document).firstChild(L"Security", wsseNs);
    EXPECT_TRUE(security.tryFirstChild(L"BinarySecurityToken", wsseNs));
    EXPECT_EQ(security.lastChild(), signature);
}

TEST(Oasis, ExtractCertificateTakesOnlyACertificateAndAcceptsAKeyInfoInAnyNamespace) {
    XmlDocument empty{boost::string_view(signedEnvelope("<ds:X509Data/>"))};
    XmlElement signature = signatureOf(empty);
    // An empty result does not mean an untouched signature: X509Data is removed even when it holds
    // no certificate, as the next check shows.
    EXPECT_FALSE(oasis::extractCertificate(signature, L"id"));
    EXPECT_TRUE(signature.firstChild(L"KeyInfo", dsNs).children().empty());  // X509Data removed, nothing added

    XmlDocument noKeyInfo{boost::string_view(R"(<s xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><v/></s>)")};
    // Serialised before and after in the same way, so differences between the literal above and
    // the written form play no part.
    const std::string before = noKeyInfo.content<std::string>(Encoding::Utf8);
    EXPECT_FALSE(oasis::extractCertificate(noKeyInfo.root(), L"id"));
    EXPECT_EQ(noKeyInfo.content<std::string>(Encoding::Utf8), before);

    XmlDocument otherNamespace{boost::string_view(
        R"(<s><k:KeyInfo xmlns:k="urn:k"><ds:X509Data xmlns:ds="http://www.w3.org/2000/09/xmldsig#">)"
        R"(<ds:X509Certificate>Q0VSVA==</ds:X509Certificate></ds:X509Data></k:KeyInfo></s>)")};
    EXPECT_EQ(oasis::extractCertificate(otherNamespace.root(), L"x"), std::wstring(L"Q0VSVA=="));
    // The first child of the root is the KeyInfo in urn:k, and the reference stands in it where
    // X509Data was.
    EXPECT_EQ(otherNamespace.root().firstChild().firstChild().tagName(), L"wsse:SecurityTokenReference");
}

// A Security header with one token and a signature whose reference the case writes.
std::string securityHeader(const std::string& reference, const std::string& token) {
    // Both arguments are inserted as raw markup and may use the four prefixes declared on the
    // root; an empty token gives a header with the signature alone. The line breaks in the literal
    // fall between attributes of the start tag, so they add no text nodes.
    return R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
 xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
 xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
 xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><soapenv:Header><wsse:Security>)" +
           token + "<ds:Signature><ds:KeyInfo><wsse:SecurityTokenReference>" + reference +
           "</wsse:SecurityTokenReference></ds:KeyInfo></ds:Signature></wsse:Security></soapenv:Header>"
           "<soapenv:Body/></soapenv:Envelope>";
}

// The narrow twin of x509v3, for documents put together as std::string; both must hold the same
// text.
constexpr char x509v3Narrow[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";

TEST(Oasis, ReferencesAreReplacedOnlyWhenUriAndValueTypeBothMatch) {
    const std::string token = std::string(R"(<wsse:BinarySecurityToken wsu:Id="t1" ValueType=")") + x509v3Narrow +
                              R"(">Q0VSVA==</wsse:BinarySecurityToken>)";
    struct Case {
        const char* what;
        std::string reference;
        bool replaced;
    };
    // The token has wsu:Id "t1" and the X509v3 type. "#t1" with that type matches; "#t1" with
    // "urn:other" fails on the type, "#t2" on the identifier. A mismatch is no error: the
    // reference simply stays.
    const std::vector<Case> cases = {
        {"match", std::string(R"(<wsse:Reference URI="#t1" ValueType=")") + x509v3Narrow + "\"/>", true},
        {"other value type", R"(<wsse:Reference URI="#t1" ValueType="urn:other"/>)", false},
        {"other id", std::string(R"(<wsse:Reference URI="#t2" ValueType=")") + x509v3Narrow + "\"/>", false},
    };
    for (const Case& c : cases) {
        XmlDocument document{boost::string_view(securityHeader(c.reference, token))};
        oasis::removeOasisExtensions(document);
        const XmlElement keyInfo = *document.elementRequest(L"//ds:KeyInfo");
        // Checked together with the next line so that a reference is either exchanged for X509Data
        // or left alone, never dropped or doubled.
        EXPECT_EQ(keyInfo.tryFirstChild(L"SecurityTokenReference", wsseNs).has_value(), !c.replaced) << c.what;
        EXPECT_EQ(keyInfo.tryFirstChild(L"X509Data", dsNs).has_value(), c.replaced) << c.what;
    }
}

TEST(Oasis, MissingAttributesStopTheReplacementWithTheirNames) {
    const std::string reference = std::string(R"(<wsse:Reference URI="#t1" ValueType=")") + x509v3Narrow + "\"/>";
    struct Case {
        std::string reference;
        std::string token;
        const char* element;
        const char* attribute;
    };
    // The first two cases have no token, so the attributes of the reference are required even when
    // nothing could match. In the third the token has a plain Id, which does not count as wsu:Id;
    // its ValueType differs from the reference's too, yet the missing Id is what gets reported.
    const std::vector<Case> cases = {
        {R"(<wsse:Reference ValueType="v"/>)", "", "wsse:Reference", "URI"},
        {R"(<wsse:Reference URI="#t1"/>)", "", "wsse:Reference", "ValueType"},
        {reference, R"(<wsse:BinarySecurityToken Id="t1" ValueType="v">x</wsse:BinarySecurityToken>)",
         "wsse:BinarySecurityToken", "Id"},
        {reference, R"(<wsse:BinarySecurityToken wsu:Id="t1">x</wsse:BinarySecurityToken>)", "wsse:BinarySecurityToken",
         "ValueType"},
    };
    for (const Case& c : cases) {
        XmlDocument document{boost::string_view(securityHeader(c.reference, c.token))};
        try {
            oasis::removeOasisExtensions(document);
            // Does not leave the test, unlike FAIL, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.attribute;
        } catch (const ex::XmlException& e) {
            EXPECT_EQ(e.code(), std::error_code(xml::XmlError::NoAttribute));
            EXPECT_EQ(*boost::get_error_info<xml::TagElementName>(e), c.element);
            EXPECT_EQ(*boost::get_error_info<xml::TagAttributeName>(e), c.attribute);
        }
    }
}

TEST(Oasis, WithoutAHeaderNothingChangesAndATwiceMatchedReferenceFailsAfterTheFirst) {
    XmlDocument noHeader{boost::string_view(
        R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body/></soapenv:Envelope>)")};
    const std::string before = noHeader.content<std::string>(Encoding::Utf8);
    // A missing header is accepted quietly here, whereas securityCreate throws for it.
    oasis::removeOasisExtensions(noHeader);
    EXPECT_EQ(noHeader.content<std::string>(Encoding::Utf8), before);

    const std::string token = std::string(R"(<wsse:BinarySecurityToken wsu:Id="t1" ValueType=")") + x509v3Narrow +
                              R"(">Q0VSVA==</wsse:BinarySecurityToken>)";
    // Two tokens with the same wsu:Id both match the single reference. The first match replaces
    // it; the second finds it already replaced and fails with Xerces' own DOMException, so a
    // handler for XmlException alone would miss it.
    XmlDocument twice{boost::string_view(securityHeader(
        std::string(R"(<wsse:Reference URI="#t1" ValueType=")") + x509v3Narrow + "\"/>", token + token))};
    EXPECT_THROW(oasis::removeOasisExtensions(twice), xercesc::DOMException);
    EXPECT_TRUE(twice.elementRequest(L"//ds:KeyInfo/ds:X509Data"));  // the first replacement stays
}

TEST(Oasis, OasisIdIsAWsuId) {
    EXPECT_STREQ(oasis::idNamespace(), wsuNs);
    EXPECT_STREQ(oasis::idNamespaceName(), L"wsu");
    XmlDocument document{boost::string_view("<a/>")};
    XmlElement root = document.root();
    // The document declares no wsu prefix, so the call has to bring the namespace itself. The
    // Cyrillic value must come back unchanged.
    oasis::setOasisId(root, L"идентификатор");
    EXPECT_EQ(root.getAttributeImpl(L"wsu:Id"), std::wstring(L"идентификатор"));
    EXPECT_EQ(root.getAttributeImpl(L"Id", wsuNs), std::wstring(L"идентификатор"));
    EXPECT_THROW(oasis::setOasisId(root, nullptr), std::logic_error);
}

}  // namespace
