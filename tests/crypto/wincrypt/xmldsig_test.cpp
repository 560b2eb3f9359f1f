// The CryptoAPI back end's XML signatures against the stand-in: the contexts of the "xml" types, documents signed in
// their own encoding and judged by the independent judge (libxml2 and the openssl tool), the creator's errors, and
// the validator on our own signatures, on documents signed elsewhere and with a named certificate.
#include "signing_fixture.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/format/records.h"
#include "crypto_core/format/signature.h"
#include "crypto_select/signature_factory_selection.h"
#include "shared/converter.h"
#include "ssl/cadest.h"
#include "wincrypt/signature_factory.h"
#include "wincrypt/xmldsig.h"
#include "xml_dsign/request_signing.h"

#include "testsupport/error_code.h"

#include <testsupport/files.h>
#include <testsupport/temp_dir.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/make_shared.hpp>

#include <sstream>
#include <string>

namespace korvo::plugin::wincrypt_test {
namespace {

namespace c = crypto::constant;
using testsupport::codeOf;

// A request of a government service: a default namespace, an element that undeclares it, Cyrillic names and text.
// Namespace names stay ASCII: libxml2's canonicaliser refuses one that is no URI.
std::string document(const std::string& encoding = "UTF-8") {
    // The argument changes the declaration alone. The text stays UTF-8, so a caller asking for
    // another encoding must convert the bytes itself.
    return "<?xml version=\"1.0\" encoding=\"" + encoding +
           "\"?>\n<!-- заявка -->\n<req:Заявка xmlns:req=\"urn://x/request\" xmlns=\"urn://x/common\">\n"
           "  <Заявитель Id=\"applicant\"><ФИО>Иванов Иван Иванович</ФИО></Заявитель>\n"
           "  <Прочее xmlns=\"\"><Сумма>1 000</Сумма></Прочее>\n"
           "  <req:Подписи/>\n</req:Заявка>\n";
}

// The CryptoAPI back end's XML factory as the chooser hands it out for a request without a provider text.
std::unique_ptr<crypto::SignatureFactory> xmlFactory() {
    // With just the type filled in, the choice of factory rests on "xmldsig" and the defaults of
    // the other fields.
    crypto::format::Signature request;
    request.type = "xmldsig";
    auto factory = crypto::createSignatureFactory(boost::weak_ptr<Session>(), request);
    // An EXPECT, since GoogleTest's ASSERT macros need a function returning void. A wrong or null
    // factory is recorded as a failure and still returned.
    EXPECT_TRUE(dynamic_cast<const wincrypt::SignatureFactory*>(factory.get()) != nullptr);
    return factory;
}

// Sets the two type fields and leaves the rest at their defaults; a test adds the references,
// XPaths or attributes its case needs.
crypto::format::Signature xmlRequest(const std::string& xmlType) {
    crypto::format::Signature request;
    request.type = "xmldsig";
    request.xml.type = xmlType;
    return request;
}

class XmlSignatureFactoryTest : public SigningFixture {
protected:
    // Type "80" is the default and "81" serves the 512-bit row. The key-usage argument is what
    // lets the certificate sign here: the errors test issues one without it and gets 30029. Its
    // leading space separates it from whatever precedes it in the command.
    boost::shared_ptr<wincrypt::Certificate> signer(const std::string& name, const std::string& type = "80") {
        return issue(name, "1", type, " key-usage=80");
    }

    // Runs the whole path in one call: factory, creator for the request, then the creator applied
    // to certificate and content. An error from any of these steps leaves through this function,
    // which is why the error tests can wrap it in codeOf.
    static std::string sign(const crypto::format::Signature& request,
                            const boost::shared_ptr<crypto::ICertificate>& certificate, const std::string& content) {
        const auto factory = xmlFactory();
        std::istringstream in(content);
        return (*factory->creator(request))(certificate, in)->str();
    }

    // Without a named certificate the signature is checked against the one the document carries;
    // with one, the signer must also match it. A fresh factory and validator per call keep one
    // verdict from influencing the next.
    static bool valid(const std::string& signature, const boost::shared_ptr<crypto::ICertificate>& named = {}) {
        const auto factory = xmlFactory();
        crypto::format::VerifySignature request;
        request.type = "xmldsig";
        std::istringstream in(signature);
        return (*factory->validator(request))(named, in, nullptr);
    }

    // Working folder handed to the independent judge. GoogleTest builds a new fixture object for
    // every test, so tests do not share it.
    testsupport::TempDir judgeFolder;
};

// One request is changed step by step through the whole test, so the order of the blocks matters:
// later checks rely on fields set earlier, such as the attribute inserted before the first context
// is made.
TEST_F(XmlSignatureFactoryTest, ContextsFollowTheXmlType) {
    auto request = xmlRequest("");
    request.xml.canonicalization = "urn:c14n";
    request.xml.referenceNS = "ns";
    request.xml.referenceURI = "id";
    request.xml.elementToSignXPath = "/a";
    request.xml.signToElementXPath = "/b";
    // The first entry is a symbolic name that must come out as the matching constant; the second
    // is unknown and must pass through as written.
    request.xml.transforms = {"URI_SMEV_TRANSFORM", "urn:other"};
    request.xml.addKeyInfo = "1";
    request.timestamp.require = "true";
    request.attributes.insert({"cn", "utf8string", "x"});

    // An empty XML type takes the caller's settings as they are. "1" and "true" both count as yes
    // here.
    auto custom = xml::requestContext(request);
    EXPECT_EQ(custom.canonicalization, "urn:c14n");
    // Four fields in one comparison: "ns", "id", "/a" and "/b" join to "nsid/a/b". The parts
    // differ, so a swapped or dropped field changes the result.
    EXPECT_EQ(custom.referenceNS + custom.referenceURI + custom.elementToSignXPath + custom.signToElementXPath,
              "nsid/a/b");
    EXPECT_EQ(custom.transforms, (crypto::TransformChain{c::uri_smev_transform, "urn:other"}));
    EXPECT_TRUE(custom.addKeyInfo && custom.xades && custom.timestamp);

    struct Row {
        const char* type;
        crypto::TransformChain transforms;
        bool keepsXPaths;
        bool xades;
    };
    // A named type overrides the caller: "urn:c14n" and the custom transforms set above must give
    // way to the type's own. The XPaths and the reference survive for "detached" alone.
    for (const Row& row : {Row{"gost", {c::uri_envelope, c::uri_exc_c14n_noc}, false, false},
                           Row{"detached", {c::uri_exc_c14n_noc, c::uri_smev_transform}, true, false},
                           Row{"xades", {c::uri_envelope, c::uri_exc_c14n_noc}, false, true}}) {
        SCOPED_TRACE(row.type);
        request.xml.type = row.type;
        // Three types by two values make six contexts, and the timestamp is on in just one of
        // them, "xades" with "true". For the other types the demand for a timestamp has no effect.
        for (const char* require : {"true", "no"}) {
            request.timestamp.require = require;
            const auto made = xml::requestContext(request);
            EXPECT_EQ(made.canonicalization, c::uri_exc_c14n_noc);
            EXPECT_EQ(made.transforms, row.transforms);
            EXPECT_EQ(made.elementToSignXPath, row.keepsXPaths ? "/a" : "");
            EXPECT_EQ(made.referenceURI, row.keepsXPaths ? "id" : "");
            EXPECT_TRUE(made.addKeyInfo);
            EXPECT_EQ(made.xades, row.xades);
            EXPECT_EQ(made.timestamp, row.xades && std::string(require) == "true");
        }
    }

    const auto chosen = xmlFactory();
    const crypto::SignatureFactory& factory = *chosen;
    request.xml.type = "xades";
    const auto xades = factory.creator(request);
    // Fatal on failure, because the next line dereferences the creator.
    ASSERT_TRUE(dynamic_cast<const wincrypt::xmldsig::xades::Creator*>(xades.get()));
    // The single attribute is the "cn" inserted at the top, which shows that the creator receives
    // the request's attributes.
    EXPECT_EQ(dynamic_cast<const wincrypt::Creator&>(*xades).attributes.size(), 1u);
    request.xml.type = "gost";
    EXPECT_TRUE(dynamic_cast<const wincrypt::xmldsig::gost::Creator*>(factory.creator(request).get()));
    request.xml.type = "detached";
    EXPECT_TRUE(dynamic_cast<const wincrypt::xmldsig::detached::Creator*>(factory.creator(request).get()));
    // Type names are matched with their case, so "Gost" is refused although "gost" works.
    // "xmldsig" is valid as the request's type but not as its XML type.
    for (const char* unknown : {"Gost", "smev3", "xmldsig"}) {
        request.xml.type = unknown;
        EXPECT_EQ(codeOf([&] { factory.creator(request); }), 30009) << unknown;
    }

    // The loop above leaves an unknown XML type in the request, yet a transformer is still made:
    // it depends on the timestamp settings. With the address cleared, the default one is used.
    request.timestamp.require = "1";
    request.timestamp.tsaUrl.clear();
    const auto transformer = factory.transformer(request);
    const auto* stamp = dynamic_cast<const ssl::cadest::xmldsig::Transformer*>(transformer.get());
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->url, constant::defaultTsaUrl);
    EXPECT_EQ(stamp->timeout, 3);
    request.timestamp.require = "false";
    // No timestamp wanted means an empty pointer rather than a transformer that does nothing.
    EXPECT_FALSE(factory.transformer(request));
    EXPECT_TRUE(dynamic_cast<const wincrypt::xmldsig::Validator*>(factory.validator({}).get()));
}

TEST_F(XmlSignatureFactoryTest, SignedDocumentsKeepTheirEncodingAndAreJudgedGood) {
    const auto gost256 = signer("Xml256");
    const auto gost512 = signer("Xml512", "81");
    const auto other = signer("Other");
    struct Row {
        const char* name;
        const char* xmlType;
        std::string encoding;
        boost::shared_ptr<wincrypt::Certificate> certificate;
    };
    for (const Row& row :
         {Row{"gost", "gost", "UTF-8", gost256}, Row{"gost, Windows-1251", "gost", "windows-1251", gost256},
          Row{"gost, 512 bits", "gost", "UTF-8", gost512}, Row{"xades", "xades", "UTF-8", gost256}}) {
        SCOPED_TRACE(row.name);
        // For windows-1251 the declaration is written first and the whole text converted
        // afterwards, so the declared encoding and the bytes agree.
        const std::string source =
            row.encoding == "UTF-8" ? document() : converter::utf8_to_cp1251(document(row.encoding));
        const std::string signedDocument = sign(xmlRequest(row.xmlType), row.certificate, source);
        // rfind with position 0 can match at the start alone, which makes it a "begins with" test.
        // Both sides are lower-cased because the case of the encoding name does not matter.
        EXPECT_EQ(
            boost::algorithm::to_lower_copy(signedDocument)
                .rfind("<?xml version=\"1.0\" encoding=\"" + boost::algorithm::to_lower_copy(row.encoding) + "\"", 0),
            0u)
            << signedDocument.substr(0, 80);
        // Converted back to UTF-8 because the name searched for is a UTF-8 literal in this source.
        const std::string readable =
            row.encoding == "UTF-8" ? signedDocument : converter::cp1251_to_utf8(signedDocument);
        EXPECT_NE(readable.find("Иванов Иван Иванович"), std::string::npos);

        // The outside verdict comes first: if our validator and creator shared a mistake, the
        // round trip below would pass while this check failed.
        const auto verdict = testsupport::judgeXmlSignatures(signedDocument, judgeFolder.path());
        EXPECT_TRUE(verdict.valid) << verdict.report << readable;
        EXPECT_TRUE(valid(signedDocument));
        EXPECT_TRUE(valid(signedDocument, row.certificate));
        EXPECT_FALSE(valid(signedDocument, other)) << "a named certificate accepts its own signer only";

        std::string tampered = signedDocument;
        // Changes "1 000" to "2 000". The document stays well-formed in either encoding, so the
        // refusal comes from the signature and not from parsing.
        tampered[tampered.find("1 000")] = '2';
        EXPECT_FALSE(valid(tampered));
        EXPECT_FALSE(testsupport::judgeXmlSignatures(tampered, judgeFolder.path()).valid);
    }
}

// Signs the applicant element and puts the signature elsewhere in the document, first choosing the
// element by its Id and then by an XPath.
TEST_F(XmlSignatureFactoryTest, ADetachedSignatureCoversItsElementAndRoundTrips) {
    const auto certificate = signer("Detached");
    auto request = xmlRequest("detached");
    request.xml.referenceURI = "applicant";
    request.xml.signToElementXPath = "/req:Заявка/req:Подписи";
    const std::string signedDocument = sign(request, certificate, document());
    EXPECT_NE(signedDocument.find("URI=\"#applicant\""), std::string::npos);
    // The empty req:Подписи element is opened and the signature becomes its first child.
    EXPECT_NE(signedDocument.find("<req:Подписи><ds:Signature"), std::string::npos) << signedDocument;
    EXPECT_TRUE(valid(signedDocument, certificate));
    std::string outside = signedDocument;
    // The sum lies outside the applicant element, so "2 000" leaves the signed digest untouched.
    outside[outside.find("1 000")] = '2';
    EXPECT_TRUE(valid(outside)) << "only the referenced element is signed";
    std::string inside = signedDocument;
    // The count is in bytes: four bytes are two Cyrillic letters, so "Иван" turns into "Пётран".
    // The text remains valid UTF-8 and the failure is due to the changed content.
    inside.replace(inside.find("Иван Иванович"), 4, "Пётр");
    EXPECT_FALSE(valid(inside));

    // Without the reference the XPath has to select the element. The target XPath set earlier
    // still applies.
    request.xml.referenceURI.clear();
    // The applicant is in the default namespace, which an XPath names by the local name only.
    request.xml.elementToSignXPath = "/req:Заявка/*[local-name()='Заявитель']";
    EXPECT_TRUE(valid(sign(request, certificate, document())));
}

TEST_F(XmlSignatureFactoryTest, TheCreatorsErrorsComeWithTheirCodes) {
    const auto certificate = signer("Errors");
    // Issued directly rather than through signer(), which would add the key usage.
    const auto noUsage = issue("NoUsage", "1", "80");
    auto detached = xmlRequest("detached");
    // No reference is set, so the missing element is the one to be signed. The next request names
    // an existing element by reference, which leaves its signature's destination as the thing not
    // found.
    detached.xml.elementToSignXPath = "/req:Заявка/Нет";
    auto signTo = xmlRequest("detached");
    signTo.xml.referenceURI = "applicant";
    signTo.xml.signToElementXPath = "/req:Заявка/Нет";
    auto inside = xmlRequest("detached");
    inside.xml.referenceURI = "applicant";
    // ФИО is a child of the applicant element, so the signature would become part of the content
    // it signs.
    inside.xml.signToElementXPath = "/req:Заявка/*[local-name()='Заявитель']/*[local-name()='ФИО']";
    struct Row {
        const char* name;
        crypto::format::Signature request;
        boost::shared_ptr<wincrypt::Certificate> certificate;
        int code;
    };
    for (const Row& row : {Row{"no digital-signature key usage", xmlRequest("gost"), noUsage, 30029},
                           Row{"no element to sign", detached, certificate, 30028},
                           Row{"no element to sign into", signTo, certificate, 30027},
                           Row{"the signature inside the signed element", inside, certificate, 31012}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(codeOf([&] { sign(row.request, row.certificate, document()); }), row.code);
    }
    // codeOf yields just the number, so this case is caught by hand to read the message, which
    // must quote the XPath that matched nothing.
    try {
        sign(detached, certificate, document());
        ADD_FAILURE() << "no error";
    } catch (const crypto::exception::CryptoException& e) {
        EXPECT_NE(std::string(e.what()).find("/req:Заявка/Нет"), std::string::npos) << e.what();
    }
    // The certificate is good, so the code comes from content that cannot be parsed as XML.
    EXPECT_EQ(codeOf([&] { sign(xmlRequest("gost"), certificate, "<not xml"); }), 31006);
}

// A prompt closed while the key signs, the library's own or the card's, is the user's cancel, as in a CMS signing.
TEST_F(XmlSignatureFactoryTest, APromptClosedWhileTheKeySignsIsTheUsersCancel) {
    const auto certificate = signer("Cancelled");
    for (const char* error : {"1223", "0x8010006E"}) {
        SCOPED_TRACE(error);
        controlOk(std::string("fail CryptSignHash error=") + error);
        EXPECT_EQ(codeOf([&] { sign(xmlRequest("gost"), certificate, document()); }), 20003);
        // Lifts the failure before the next round sets its own.
        controlOk("fail.clear");
    }
}

TEST_F(XmlSignatureFactoryTest, DocumentsSignedElsewhereVerifyWithTheirOwnCertificate) {
    for (const bool long512 : {false, true}) {
        SCOPED_TRACE(long512 ? "512 bits" : "256 bits");
        // A folder per round keeps the 256-bit and 512-bit identities and their files apart.
        const testsupport::TempDir folder;
        const auto identity = testsupport::makeGostIdentity(folder.path(), long512, "Signed elsewhere");
        const std::string signedDocument =
            testsupport::signXmlIndependently(document(), identity, long512, folder.path());
        // Establishes that the foreign document is good before our validator sees it; without
        // this, a refusal below could be the fault of the sample.
        ASSERT_TRUE(testsupport::judgeXmlSignatures(signedDocument, folder.path()).valid);
        EXPECT_TRUE(valid(signedDocument)) << signedDocument;
        // Built from the certificate file's bytes, with no container or key behind it: verifying
        // needs the public part alone.
        const auto named = boost::make_shared<wincrypt::Certificate>(testsupport::readFile(identity.certificate));
        EXPECT_TRUE(valid(signedDocument, named));
        std::string changed = signedDocument;
        changed[changed.find("1 000")] = '2';
        EXPECT_FALSE(valid(changed));
    }
    // Nothing to check counts as not valid, and is reported as false rather than as an error.
    EXPECT_FALSE(valid(document())) << "a document without signatures";
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
