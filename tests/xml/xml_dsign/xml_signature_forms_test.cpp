// Shapes of whole signatures beyond the usual kinds: a SignedInfo canonicalised with comments (made here, and a
// host-made one a page changed so), a signature computed where it stays among namespaces declared around it, two
// SMEV References in one signature and two SMEV signatures in one document, a signature in a WS-Security header, and
// a UTF-16 document from request to verification. Judged by the independent judge where it knows the transforms.
#include "xml_signature_fixture.h"
#include "xml_tool.h"

#include "crypto_core/crypto_constants.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "xml_document/oasis.h"

#include <testsupport/error_code.h>
#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace c = korvo::plugin::crypto::constant;
namespace converter = korvo::plugin::converter;
namespace testsupport = korvo::plugin::testsupport;
using korvo::plugin::xml_test::boundsDocument;
using korvo::plugin::xml_test::changed;
using korvo::plugin::xml_test::document;
using korvo::plugin::xml_test::finishesWithin;
using korvo::plugin::xml_test::text;
using korvo::plugin::xml_test::XmlSignatureTest;

constexpr char exclusiveWithComments[] = "http://www.w3.org/2001/10/xml-exc-c14n#WithComments";
constexpr char inclusive[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

class SignatureForms : public XmlSignatureTest {
protected:
    // The rows of a verification that must answer within seconds, whatever the document holds.
    static std::vector<xml::SignatureInfo> verifyPromptly(const std::string& bytes) {
        std::vector<xml::SignatureInfo> rows;
        finishesWithin(std::chrono::seconds(20), "verification", [&] { rows = verify(bytes); });
        return rows;
    }

    // Valid by our verification and by the independent judge; both false once the text changes.
    void expectGoodUntilChanged(const std::string& signedDocument, const std::string& signedText) {
        const auto rows = verify(signedDocument);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].valid) << signedDocument;
        const auto verdict = testsupport::judgeXmlSignatures(signedDocument, folder.path());
        EXPECT_TRUE(verdict.valid) << verdict.report;
        const std::string tampered = changed(signedDocument, signedText, signedText + "!");
        EXPECT_FALSE(verify(tampered).at(0).valid);
        EXPECT_FALSE(testsupport::judgeXmlSignatures(tampered, folder.path()).valid);
    }
};

TEST_F(SignatureForms, ASignedInfoWithCommentsIsReadAsItsBytesSayAndPromptly) {
    auto commented = gost();
    commented.canonicalization = exclusiveWithComments;
    expectGoodUntilChanged(sign(document, commented), "Иванов");

    // A host-made signature that a page changed: the method keeps comments now, and one holds blanks, quotes and ">".
    const std::string hostile =
        changed(changed(changed(sign(document, gost()), "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"),
                        R"(<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)",
                        std::string(R"(<ds:CanonicalizationMethod Algorithm=")") + exclusiveWithComments + "\"/>"),
                "<ds:SignatureMethod", R"(<!-- a "comment" > with blanks --><ds:SignatureMethod)");
    const auto rows = verifyPromptly(hostile);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].valid) << "its value was made over other bytes";
    // Made again over the bytes it now has, it is good.
    const std::string resignedDocument = resigned(hostile, true);
    EXPECT_TRUE(verifyPromptly(resignedDocument).at(0).valid);
    const auto verdict = testsupport::judgeXmlSignatures(resignedDocument, folder.path());
    EXPECT_TRUE(verdict.valid) << verdict.report;
}

TEST_F(SignatureForms, ASignatureIsComputedWhereItStaysWhateverTheNamespacesAroundIt) {
    const std::string request = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                R"(<r:Request xmlns:r="urn://example/request"><r:Body Id="b"><r:Item>первый</r:Item>)"
                                R"(</r:Body><x:Holder xmlns:x="urn:x"><x:Place/></x:Holder>)"
                                R"(<y:Outer xmlns:y="urn:y" xmlns="urn:d"><Inner/></y:Outer></r:Request>)";
    struct Row {
        const char* name;
        const char* canonicalization;
        const char* signTo;
        bool xades;
    };
    const Row rows[] = {
        {"inclusive SignedInfo in the document element", inclusive, "", false},
        {"inclusive SignedInfo in an element that declares its namespace", inclusive, "/r:Request/x:Holder", false},
        {"inclusive SignedInfo below an element that declares namespaces", inclusive, "/r:Request/y:Outer/*", false},
        {"XAdES properties in an element that declares its namespace", c::uri_exc_c14n_noc, "/r:Request/x:Holder",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // As a request of type "" with these options makes it.
        xml::SignatureContext context;
        context.canonicalization = row.canonicalization;
        context.referenceURI = "b";
        context.signToElementXPath = row.signTo;
        context.transforms = {c::uri_exc_c14n_noc};
        context.addKeyInfo = true;
        context.xades = row.xades;
        context.timestamp = row.xades;
        expectGoodUntilChanged(signRequest(request, context), "первый");
    }
}

TEST_F(SignatureForms, TwoSmevReferencesInOneSignatureAndTwoSmevSignaturesInOneDocument) {
    const std::string request = R"(<r:Request xmlns:r="urn://example/request"><r:A Id="a-1"><r:V>один</r:V></r:A>)"
                                R"(<r:B Id="b-1"><r:V>два</r:V></r:B><r:Tail/></r:Request>)";
    auto detached = gost();
    detached.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
    detached.signToElementXPath = "/r:Request/r:Tail";
    detached.referenceURI = "a-1";
    auto second = detached;
    second.referenceURI = "b-1";
    const std::string twice = sign(sign(request, detached), second);
    const auto rows = verify(twice);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].valid && rows[1].valid);
    const auto changedSecond = verify(changed(twice, "два", "три"));
    EXPECT_TRUE(changedSecond.at(0).valid);
    EXPECT_FALSE(changedSecond.at(1).valid);

    // The second signature's Reference moved into the first, whose SignedInfo is then signed again.
    const std::size_t secondSignature = twice.find("<ds:Signature", twice.find("</ds:Signature>"));
    const std::size_t referenceStart = twice.find(R"(<ds:Reference URI="#b-1">)");
    const std::size_t referenceEnd = twice.find("</ds:Reference>", referenceStart) + sizeof "</ds:Reference>" - 1;
    const std::string reference = twice.substr(referenceStart, referenceEnd - referenceStart);
    const std::string one = twice.substr(0, secondSignature) +
                            twice.substr(twice.find("</ds:Signature>", secondSignature) + sizeof "</ds:Signature>" - 1);
    const std::string merged = resigned(changed(changed(one, "</ds:SignedInfo>", reference + "</ds:SignedInfo>"),
                                                "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"),
                                        false);
    ASSERT_EQ(verify(merged).size(), 1u);
    EXPECT_TRUE(verify(merged)[0].valid) << merged;
    EXPECT_FALSE(verify(changed(merged, "один", "ноль"))[0].valid);
    EXPECT_FALSE(verify(changed(merged, "два", "три"))[0].valid);
}

// A Reference to an element with a Canonical XML 1.1 transform, as another signer makes it: its digest over libxml2's
// Canonical XML 1.1 of the element, whose left-out ancestors' xml:base values are joined onto its own, by the openssl
// tool; the SignedInfo signed again the independent way. Verified on both roads; one whose xml:base values no two
// readers join alike is refused with the canonicalisation error.
TEST_F(SignatureForms, AReferenceWithACanonicalXml11TransformDigestsTheJoinedXmlBase) {
    const auto signedElsewhere = [this](const std::string& bases) {
        const std::string request = "<p:r xmlns:p=\"urn:r\" xml:base=\"http://h/a/b/c\"><p:h xml:base=\"" + bases +
                                    "\"><Данные xmlns=\"urn:d\" Id=\"data\" xml:base=\"y?q\">x</Данные></p:h>"
                                    "<p:s/></p:r>";
        auto context = gost();
        context.transforms = {c::uri_exc_c14n_noc};
        context.referenceURI = "data";
        context.signToElementXPath = "/p:r/p:s";
        const std::string transform = "<ds:Transform Algorithm=\"";
        std::string bytes = changed(changed(sign(request, context), transform + c::uri_exc_c14n_noc,
                                            transform + "http://www.w3.org/2006/12/xml-c14n11"),
                                    "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)");
        testsupport::writeFile(folder.path() / "data", testsupport::canonicalXml11Of(request, "data"));
        const auto digested = testsupport::runOpenssl(
            {"dgst", "-engine", "gost", "-md_gost12_256", "-binary", "-out", "digest", "data"}, folder.path());
        EXPECT_EQ(digested.exitCode, 0) << digested.output;
        const std::string open = "<ds:DigestValue>";
        const std::size_t start = bytes.find(open) + open.size();
        bytes.replace(start, bytes.find("</ds:DigestValue>", start) - start,
                      korvo::plugin::base64::encode(testsupport::readFile(folder.path() / "digest")));
        return resigned(bytes, false);
    };

    const std::string good = signedElsewhere("x/");
    ASSERT_EQ(verify(good).size(), 1u);
    EXPECT_TRUE(verify(good)[0].valid) << good;
    std::istringstream stream(good);
    EXPECT_TRUE(xml::verifyXmlSignatures(stream, verifier()).at(0).valid);
    const auto verdict = testsupport::judgeXmlSignatures(good, folder.path());
    EXPECT_TRUE(verdict.valid) << verdict.report;
    // The outer value counts: a change of it after signing breaks the digest.
    EXPECT_FALSE(verify(changed(good, "http://h/a/b/c", "http://h/a/B/c")).at(0).valid);

    const std::string refused = signedElsewhere("x/../z/");
    EXPECT_EQ(testsupport::codeOf([&] { verify(refused); }), 30037);
}

TEST_F(SignatureForms, ASignatureInAWsSecurityHeaderTakesTheCertificateOfItsToken) {
    const std::string envelope =
        R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Header/>)"
        R"(<soapenv:Body xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd")"
        R"( wsu:Id="body"><m:Data xmlns:m="urn:m">данные</m:Data></soapenv:Body></soapenv:Envelope>)";
    xml::XmlDocument doc{boost::string_view(envelope)};
    auto context = gost();
    context.transforms = {c::uri_exc_c14n_noc};
    context.referenceNS = "wsu";
    boost::optional<xml::XmlElement> body = doc.root().lastChild();
    boost::optional<xml::XmlElement> root = doc.root();
    xml::XmlElement signature = xml::signXml(doc, body, root, certificate(), context);
    xml::oasis::securityCreate(doc, signature, L"actor-1");
    const std::string secured = text(doc);
    ASSERT_EQ(secured.find("X509Data"), std::string::npos) << "the certificate travels as a token only";
    ASSERT_NE(secured.find("BinarySecurityToken"), std::string::npos);

    const auto rows = verify(secured);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].valid) << secured;
    EXPECT_EQ(rows[0].certificate->raw(), der_);
    EXPECT_FALSE(verify(changed(secured, "данные", "другие")).at(0).valid);
}

// The library's canonicaliser took seconds per thousand elements under 1,024 namespace declarations.
TEST_F(SignatureForms, ADocumentAtTheBoundsOfARequestIsSignedAndVerifiedWithinSeconds) {
    const std::string bounds = boundsDocument(5000);
    auto xades = gost();
    xades.xades = true;
    for (const auto& [name, form] : {std::pair{"gost", gost()}, std::pair{"xades", xades}}) {
        SCOPED_TRACE(name);
        const auto& context = form;  // a lambda may not capture a structured binding before C++20
        std::string signedDocument;
        const auto start = std::chrono::steady_clock::now();
        finishesWithin(std::chrono::seconds(20), "signing", [&] { signedDocument = signRequest(bounds, context); });
        const auto signedAt = std::chrono::steady_clock::now();
        const auto rows = verifyPromptly(signedDocument);
        const auto verifiedAt = std::chrono::steady_clock::now();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].valid);
        // About half a second each here; the bound leaves room for a busy machine.
        EXPECT_LT(signedAt - start, std::chrono::seconds(5));
        EXPECT_LT(verifiedAt - signedAt, std::chrono::seconds(5));
    }
}

TEST_F(SignatureForms, Base64ThatIsNoBase64BinaryIsRefusedNotReadPast) {
    const std::string signedDocument = sign(document, gost());
    const std::size_t value = signedDocument.find("</ds:SignatureValue>");
    const std::size_t certificate = signedDocument.find("</ds:X509Certificate>");
    ASSERT_TRUE(verify(signedDocument).at(0).valid);
    // Text after the padding, and characters left over from whole groups: a reader that stops at the padding or
    // takes the groups it can read these as before; the judge refuses them.
    for (const std::string& broken : {std::string(signedDocument).insert(value, "AAAA"),
                                      std::string(signedDocument).insert(certificate - 40, "Key")}) {
        const auto verdict = testsupport::judgeXmlSignatures(broken, folder.path());
        EXPECT_FALSE(verdict.valid) << verdict.report;
        EXPECT_NE(korvo::plugin::testsupport::codeOf([&] { verify(broken); }), 0) << broken;
    }
}

// UTF-16 little-endian bytes of a UTF-8 text, and back; the documents here stay within the BMP.
std::string utf16le(const std::string& utf8) {
    std::string bytes;
    for (const wchar_t unit : converter::utf8_to_utf16(utf8)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    }
    return bytes;
}

std::string fromUtf16le(const std::string& bytes) {
    std::wstring units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return converter::utf16_to_utf8(units);
}

TEST_F(SignatureForms, AUtf16DocumentIsSignedVerifiedAndJudgedInUtf16) {
    const std::string declared = changed(document, R"(encoding="UTF-8")", R"(encoding="UTF-16")");
    const std::string signedDocument = signRequest("\xFF\xFE" + utf16le(declared), gost());
    ASSERT_EQ(signedDocument.substr(0, 4), std::string("<\0?\0", 4)) << "written in UTF-16 as it declares";
    EXPECT_NE(fromUtf16le(signedDocument).find("Иванов Иван Иванович"), std::string::npos);
    const auto rows = verify(signedDocument);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].valid);
    const auto verdict = testsupport::judgeXmlSignatures(signedDocument, folder.path());
    EXPECT_TRUE(verdict.valid) << verdict.report;
    const std::string tampered = utf16le(changed(fromUtf16le(signedDocument), "Иванов", "Петров"));
    EXPECT_FALSE(verify(tampered).at(0).valid);
    EXPECT_FALSE(testsupport::judgeXmlSignatures(tampered, folder.path()).valid);
}

}  // namespace
