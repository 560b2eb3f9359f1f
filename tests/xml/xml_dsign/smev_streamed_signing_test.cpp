// One-element SMEV signatures made from the stream under every canonicalisation of SignedInfo: the stream's bytes are
// the parsed document's, our verification and the independent judge (libxml2's canonical SignedInfo in its place,
// the openssl tool) take them. An inclusive SignedInfo takes in the namespaces and xml:* attributes around the
// receiving element, so the document the signature is built in must have them too.
#include "xml_signature_fixture.h"

#include "dom/dom_signing.h"
#include "stream/streamed_signing.h"

#include "crypto_core/crypto_constants.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "xml_dsign/request_signing.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <functional>
#include <sstream>
#include <string>

namespace korvo::plugin::xml_test {
namespace {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;

// The bytes with the value of every signature taken out: a GOST signature value is random.
std::string withoutValues(std::string bytes) {
    const std::string open = "<ds:SignatureValue>";
    for (std::size_t at = bytes.find(open); at != std::string::npos; at = bytes.find(open, at + 1)) {
        bytes.erase(at + open.size(), bytes.find("</ds:SignatureValue>", at) - at - open.size());
    }
    return bytes;
}

class SmevStreamedSigning : public XmlSignatureTest {
protected:
    // A request without a kind: the document canonicalised exclusively first, one element signed with exclusive
    // canonicalisation and the SMEV transform, SignedInfo canonicalised as asked.
    static xml::SignatureContext request(const std::string& canonicalization, const std::string& referenceURI,
                                         const std::string& element, const std::string& receiver) {
        xml::SignatureContext context;
        context.canonicalization = canonicalization;
        context.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
        context.referenceURI = referenceURI;
        context.elementToSignXPath = element;
        context.signToElementXPath = receiver;
        context.addKeyInfo = true;
        return context;
    }

    // The document signed on the stream, signed as the parsed document is but for the values (which differ each
    // time); empty where the stream did not sign it.
    std::string signedOnBothRoads(const std::string& document, const xml::SignatureContext& context) {
        std::istringstream input(document);
        const auto streamed = xml::internal::signStreamed(input, certificate(), context, [] {});
        EXPECT_NE(streamed, nullptr) << "the stream did not sign it";
        if (streamed == nullptr) {
            return {};
        }
        const std::string ours = streamed->str();
        std::istringstream again(document);
        EXPECT_EQ(withoutValues(ours), withoutValues(xml::internal::signParsed(again, certificate(), context)->str()));
        return ours;
    }
};

TEST_F(SmevStreamedSigning, TheStreamSignsOneElementAsTheParsedDocumentDoesUnderEveryCanonicalisation) {
    const char* canonicalizations[] = {
        "http://www.w3.org/2001/10/xml-exc-c14n#",
        "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
        "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
        "http://www.w3.org/2006/12/xml-c14n11",
    };
    struct Row {
        const char* name;
        std::string document;
        std::string referenceURI;
        std::string element;
        std::string receiver;
    };
    const Row rows[] = {
        {"a default namespace on the document element, which receives",
         "<Реестр xmlns=\"urn:r\" xmlns:p=\"urn:p\"><!-- c --><p:Платёж Id=\"pay\" p:вид=\"срочный\"><Сумма>1 000"
         "</Сумма></p:Платёж><Подписи/></Реестр>",
         "pay", "", ""},
        {"prefixed namespaces in scope of a receiver two levels down",
         "<a:Пакет xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns=\"urn:d\"><b:Заголовок b:версия=\"3\"><b:Подписи/>"
         "</b:Заголовок><a:Данные Id=\"data\"><Поле>значение</Поле></a:Данные></a:Пакет>",
         "data", "", "/a:Пакет/b:Заголовок/b:Подписи"},
        {"xml:lang and xml:space on the ancestors and the receiver",
         "<p:r xmlns:p=\"urn:r\" xmlns=\"urn:d\" xml:lang=\"ru\"><p:h xml:space=\"preserve\"><p:s xml:lang=\"en\"/>"
         "</p:h><Данные Id=\"data\">  текст  </Данные></p:r>",
         "data", "", "/p:r/p:h/p:s"},
        {"the default namespace undeclared on the receiver",
         "<p:r xmlns:p=\"urn:r\" xmlns=\"urn:d\" xml:space=\"default\"><Данные Id=\"data\">x</Данные>"
         "<Подписи xmlns=\"\"/></p:r>",
         "data", "", "/p:r/Подписи"},
        {"the signature's own prefix declared around it, the element by XPath",
         "<ds:Пакет xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:p=\"urn:p\" xml:lang=\"ru\">"
         "<p:Данные Id=\"data\">x</p:Данные></ds:Пакет>",
         "", "//p:Данные", ""},
    };
    for (const Row& row : rows) {
        for (const char* canonicalization : canonicalizations) {
            SCOPED_TRACE(std::string(row.name) + ", " + canonicalization);
            const auto context = request(canonicalization, row.referenceURI, row.element, row.receiver);
            const std::string ours = signedOnBothRoads(row.document, context);
            ASSERT_FALSE(ours.empty());
            const auto checked = verify(ours);
            ASSERT_EQ(checked.size(), 1u);
            EXPECT_TRUE(checked[0].valid) << ours;
            const auto verdict = testsupport::judgeXmlSignatureValues(ours, folder.path());
            EXPECT_TRUE(verdict.valid) << verdict.report << ours;
        }
    }
}

// A Canonical XML 1.1 SignedInfo takes in the xml:base values of the signature's ancestors, joined (the 1.0 form
// writes the nearest as it stands). Signed from the stream and from the parsed document alike; verified by us on both
// roads and by the judge (libxml2's Canonical XML 1.1 of the SignedInfo in its place). A change of the outer value
// after signing changes the joined one, and so breaks the signature, unless a nearer value overrides it or the part
// changed (a fragment) is not taken in.
TEST_F(SmevStreamedSigning, ACanonicalXml11SignedInfoJoinsTheXmlBaseValuesAroundItOnBothRoads) {
    const std::string c14n11 = "http://www.w3.org/2006/12/xml-c14n11";
    struct Row {
        const char* name;
        std::string outer;         // the document element's xml:base
        std::string inner;         // of the element between it and the receiver, "-" for none
        std::string own;           // of the receiver, "-" for none
        std::string changedOuter;  // another outer value
        bool outerCounts;          // whether the change changes the joined value
    };
    const Row rows[] = {
        {"two nested relative values", "http://h/a/b/c", "x/", "y?q", "http://h/a/B/c", true},
        {"\"..\"", "http://h/a/b/c", "..", "-", "http://h/a/b/c/", true},
        {"an absolute inner value overrides", "http://h/a/b/c", "https://o/x/", "-", "http://t/", false},
        {"an empty inner value", "http://h/a/b/c#f", "", "-", "http://h/a/b/c#g", false},
        {"a fragment", "http://h/a/b/c?q", "-", "#g", "http://h/a/b/c?r", true},
        {"relative values only", "a/", "b/", "c", "t/", true},
        {"relative values climbing", "../", "../x", "-", "../../", true},
    };
    const auto base = [](const std::string& value) { return value == "-" ? "" : " xml:base=\"" + value + "\""; };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string document = "<p:r xmlns:p=\"urn:r\" xml:base=\"" + row.outer + "\"><p:h" + base(row.inner) +
                                     "><p:s" + base(row.own) +
                                     "/></p:h><Данные xmlns=\"urn:d\" Id=\"data\">x</Данные></p:r>";
        const auto context = request(c14n11, "data", "", "/p:r/p:h/p:s");
        const std::string ours = signedOnBothRoads(document, context);
        ASSERT_FALSE(ours.empty());
        const auto verdict = testsupport::judgeXmlSignatureValues(ours, folder.path());
        EXPECT_TRUE(verdict.valid) << verdict.report << ours;

        const std::string tampered =
            changed(ours, "xml:base=\"" + row.outer + "\"", "xml:base=\"" + row.changedOuter + "\"");
        for (const auto& [bytes, valid] : {std::pair{ours, true}, std::pair{tampered, !row.outerCounts}}) {
            const auto parsed = verify(bytes);
            std::istringstream stream(bytes);
            const auto read = xml::verifyXmlSignatures(stream, verifier());
            ASSERT_EQ(parsed.size(), 1u);
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(parsed[0].valid, valid) << bytes;
            EXPECT_EQ(read[0].valid, valid) << bytes;
            EXPECT_EQ(testsupport::judgeXmlSignatureValues(bytes, folder.path()).valid, valid);
        }
    }
}

// The whole document signed with a Canonical XML 1.1 SignedInfo under a document element with xml:base: the value
// stands as it is, and of its other xml:* attributes only xml:lang is taken in; both roads, judged whole (References
// and SignatureValue).
TEST_F(SmevStreamedSigning, AWholeDocumentSignatureUnderCanonicalXml11TakesTheDocumentElementsXmlBase) {
    const std::string document =
        "<r xmlns=\"urn:r\" xml:base=\"http://h/a/\" xml:lang=\"ru\" xml:id=\"i\" xml:foo=\"f\"><d>данные</d></r>";
    xml::SignatureContext context = gost();
    context.canonicalization = "http://www.w3.org/2006/12/xml-c14n11";
    const std::string ours = signedOnBothRoads(document, context);
    ASSERT_FALSE(ours.empty());
    const auto verdict = testsupport::judgeXmlSignatures(ours, folder.path());
    EXPECT_TRUE(verdict.valid) << verdict.report << ours;
    ASSERT_EQ(verify(ours).size(), 1u);
    EXPECT_TRUE(verify(ours)[0].valid);
}

// Shapes whose joined xml:base readers of Canonical XML 1.1 write differently are refused with the canonicalisation
// error on both roads, never signed in another form.
TEST_F(SmevStreamedSigning, ACanonicalXml11SignedInfoUnderAnXmlBaseItCannotJoinIsRefusedOnBothRoads) {
    const std::string document =
        "<p:r xmlns:p=\"urn:r\" xml:base=\"http://h/a/b/c\"><p:h xml:base=\"../x/./y\"><p:s/>"
        "</p:h><Данные xmlns=\"urn:d\" Id=\"data\">x</Данные></p:r>";
    const auto context = request("http://www.w3.org/2006/12/xml-c14n11", "data", "", "/p:r/p:h/p:s");
    const auto refused = [](const std::function<void()>& sign) {
        try {
            sign();
            return std::string("signed");
        } catch (const crypto::exception::CryptoException& e) {
            const std::string* message = boost::get_error_info<exception::Message_>(e);
            return std::to_string(e.code().value()) + " " + (message != nullptr ? *message : "");
        }
    };
    const std::string expected =
        "30037 Canonical XML 1.1 cannot join xml:base values here: a dot segment after other "
        "segments or in an absolute path (\"http://h/a/b/c\" and \"../x/./y\")";
    std::istringstream streamed(document);
    EXPECT_EQ(refused([&] { xml::internal::signStreamed(streamed, certificate(), context, [] {}); }), expected);
    std::istringstream parsed(document);
    EXPECT_EQ(refused([&] { xml::internal::signParsed(parsed, certificate(), context); }), expected);
    std::istringstream request(document);
    EXPECT_EQ(refused([&] { xml::signDocument(request, certificate(), context); }), expected);
}

// libxml2's Canonical XML 1.1 writes no empty xml:base, and neither do we, on either road: a SignedInfo whose
// ancestors' values join into none or that stands below an empty one is signed on both roads as the parsed document
// signs it, and good for the judge and for both our checks; and a signature made the independent way over an element
// with empty values at several depths, through a Canonical XML 1.1 Reference and SignedInfo, is good for both checks
// until the element changes.
TEST_F(SmevStreamedSigning, AnEmptyXmlBaseIsLeftOutUnderCanonicalXml11OnBothRoads) {
    const std::string c14n11 = "http://www.w3.org/2006/12/xml-c14n11";
    const auto base = [](const std::string& value) { return value == "-" ? "" : " xml:base=\"" + value + "\""; };
    struct Row {
        const char* name;
        std::string outer;  // of the document element, "-" for none
        std::string inner;  // of the element between it and the receiver
        std::string own;    // of the receiver
    };
    const Row rows[] = {
        {"an empty value on the document element alone", "", "-", "-"},
        {"empty values all the way", "", "", ""},
        {"an empty value on the receiver alone", "-", "-", ""},
        {"an empty value between absolute ones", "http://h/a/", "", "-"},
        {"an empty value above a relative one", "", "x/", "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string document =
            "<p:r xmlns:p=\"urn:r\"" + base(row.outer) + "><p:h" + base(row.inner) + "><p:s" + base(row.own) +
            "/></p:h><Данные xmlns=\"urn:d\" Id=\"data\" xml:base=\"\"><x xml:base=\"http://o/\"><y xml:base=\"\">т</y>"
            "</x></Данные></p:r>";
        const std::string ours = signedOnBothRoads(document, request(c14n11, "data", "", "/p:r/p:h/p:s"));
        ASSERT_FALSE(ours.empty());
        EXPECT_TRUE(testsupport::judgeXmlSignatureValues(ours, folder.path()).valid) << ours;
        EXPECT_EQ(parsed(ours), Answer{{true}});
        EXPECT_EQ(streamed(ours), Answer{{true}});

        // The element through Canonical XML 1.1, digested and signed over libxml2's forms.
        const std::size_t from = ours.find("<ds:Transforms>");
        const std::size_t to = ours.find("</ds:Transforms>");
        std::string made = ours;
        made.replace(from, to - from, "<ds:Transforms><ds:Transform Algorithm=\"" + c14n11 + "\"/>");
        const std::size_t value = made.find("<ds:DigestValue>") + std::string("<ds:DigestValue>").size();
        made.replace(value, made.find("</ds:DigestValue>") - value,
                     digestValue(testsupport::canonicalXml11Of(made, "data")));
        made = changed(made, "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)");
        made = resignedOver(made, testsupport::canonicalXml11Of(made, "signed-info"));
        const auto verdict = testsupport::judgeXmlSignatures(made, folder.path());
        EXPECT_TRUE(verdict.valid) << verdict.report << made;
        const std::string tampered = changed(made, ">т<", ">у<");
        for (const auto& [bytes, valid] : {std::pair{made, true}, std::pair{tampered, false}}) {
            EXPECT_EQ(parsed(bytes), Answer{{valid}});
            EXPECT_EQ(streamed(bytes), Answer{{valid}});
        }
    }
}

// The judge's check of the signature value alone is no formality: a SignedInfo changed after signing fails it.
TEST_F(SmevStreamedSigning, TheJudgeOfTheSignatureValueRefusesAChangedSignedInfo) {
    const std::string document = "<Реестр xmlns=\"urn:r\"><Данные Id=\"data\">x</Данные></Реестр>";
    std::istringstream input(document);
    const std::string ours =
        xml::signDocument(input, certificate(),
                          request("http://www.w3.org/TR/2001/REC-xml-c14n-20010315", "data", "", ""))
            ->str();
    ASSERT_TRUE(testsupport::judgeXmlSignatureValues(ours, folder.path()).valid);
    const std::string changedReference = changed(ours, "URI=\"#data\"", "URI=\"#data\" Type=\"urn:t\"");
    EXPECT_FALSE(testsupport::judgeXmlSignatureValues(changedReference, folder.path()).valid);
}

}  // namespace
}  // namespace korvo::plugin::xml_test
