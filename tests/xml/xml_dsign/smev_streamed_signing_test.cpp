// One-element SMEV signatures made from the stream under every canonicalisation of SignedInfo: the stream's bytes are
// the parsed document's, our verification and the independent judge (libxml2's canonical SignedInfo in its place,
// the openssl tool) take them. An inclusive SignedInfo takes in the namespaces and xml:* attributes around the
// receiving element, so the document the signature is built in must have them too.
#include "xml_signature_fixture.h"

#include "signing/dom_signing.h"
#include "stream/streamed_signing.h"

#include "crypto_core/crypto_constants.h"
#include "xml_dsign/request_signing.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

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
            std::istringstream input(row.document);
            const auto streamed = xml::internal::signStreamed(input, certificate(), context, [] {});
            ASSERT_NE(streamed, nullptr) << "the stream did not sign it";
            const std::string ours = streamed->str();
            std::istringstream again(row.document);
            EXPECT_EQ(withoutValues(ours),
                      withoutValues(xml::internal::signParsed(again, certificate(), context)->str()));
            const auto checked = verify(ours);
            ASSERT_EQ(checked.size(), 1u);
            EXPECT_TRUE(checked[0].valid) << ours;
            const auto verdict = testsupport::judgeXmlSignatureValues(ours, folder.path());
            EXPECT_TRUE(verdict.valid) << verdict.report << ours;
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
