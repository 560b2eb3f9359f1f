/*
 * Checks what XPath requests on a parsed document return: elements, string values, or an error for
 * expressions that cannot be evaluated. GoogleTest builds a new fixture for each test, so the one
 * that adds an element works on its own document. Expected counts and orders below all come from
 * the one sample text.
 */
#include "error_record/exception.h"
#include "error_record/xml_error.h"
#include "xml_document/xml_document.h"

#include "xml_printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using xml::XmlDocument;
using xml::XmlElement;

// Both signatures are in the same namespace, one through the ds prefix and one through a default
// declaration. The Id attributes stand in the order doc, data, first, second, which the value
// tests rely on, so a new Id or Элемент changes their expected results.
constexpr char signedDocument[] = R"(<Документ xmlns:ds="http://www.w3.org/2000/09/xmldsig#" Id="doc">
  <Данные Id="data">Сведения <b>о</b> платеже</Данные>
  <ds:Signature Id="first"><ds:SignatureValue>AAA=</ds:SignatureValue></ds:Signature>
  <Signature xmlns="http://www.w3.org/2000/09/xmldsig#" Id="second"/>
  <Список><Элемент>один</Элемент><Элемент>два</Элемент></Список>
</Документ>)";

class XPathTest : public ::testing::Test {
protected:
    XmlDocument document{boost::string_view(signedDocument)};
};

TEST_F(XPathTest, ElementsAreFoundWithAndWithoutDeclaredPrefixes) {
    // local-name() ignores namespaces, so both signatures match and the single request gives the
    // first, with Id "first".
    const auto byLocalName = document.elementRequest(L"//*[local-name()='Signature']");
    ASSERT_TRUE(byLocalName);
    EXPECT_EQ(byLocalName->getAttributeImpl(L"Id"), std::wstring(L"first"));
    // ds is declared by the document; the default-namespace Signature matches ds:Signature too
    const std::vector<XmlElement> byPrefix = document.elementsRequest(L"//ds:Signature");
    ASSERT_EQ(byPrefix.size(), 2u);
    EXPECT_EQ(byPrefix[1].getAttributeImpl(L"Id"), std::wstring(L"second"));
    EXPECT_EQ(document.valueRequest(L"//ds:Signature/ds:SignatureValue"), std::wstring(L"AAA="));
    // a name without prefix means no namespace
    EXPECT_FALSE(document.elementRequest(L"//Signature"));
    EXPECT_EQ(document.elementsRequest(L"/Документ/Список/Элемент").size(), 2u);
}

TEST_F(XPathTest, FailedEvaluationsAreXPathErrors) {
    // Covers an undeclared prefix, an unclosed predicate, expressions cut short, an empty one and
    // an unknown function.
    for (const wchar_t* expression : {L"//undeclared:Signature", L"//Данные[@Id='data'", L"//*[", L"", L"count(",
                                      L"///", L"//*[unknown-function()]"}) {
        try {
            document.elementRequest(expression);
            // Reports only the length, since a narrow stream does not print wide text.
            ADD_FAILURE() << "no error for " << std::wstring(expression).size() << " characters";
        } catch (const ex::XmlException& e) {
            EXPECT_EQ(e.code(), std::error_code(xml::XmlError::XPathError));
            EXPECT_NE(std::string(e.what()).find(") evaluate"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(document.valuesRequest(L"//ds:"), ex::XmlException);
}

TEST_F(XPathTest, ValuesOfAttributesElementsAndTexts) {
    EXPECT_EQ(document.valueRequest(L"/Документ/@Id"), std::wstring(L"doc"));
    // The string value joins the text of all descendants: "Сведения ", "о" and " платеже".
    EXPECT_EQ(document.valueRequest(L"//Данные"), std::wstring(L"Сведения о платеже"));
    EXPECT_EQ(document.valueRequest(L"//Элемент"), std::wstring(L"один"));  // the first node's string value
    EXPECT_FALSE(document.valueRequest(L"count(//*)"));                     // a number, not a node-set
    EXPECT_FALSE(document.valueRequest(L"string(//Данные)"));
    EXPECT_FALSE(document.valueRequest(L"//Нет"));
    // Unlike the single-value request above, the list gives an empty string for each element;
    // text() is needed to reach the content.
    EXPECT_EQ(document.valuesRequest(L"//Элемент"), (std::vector<std::wstring>{L"", L""}));
    EXPECT_EQ(document.valuesRequest(L"//Элемент/text()"), (std::vector<std::wstring>{L"один", L"два"}));
    EXPECT_EQ(document.valuesRequest(L"//@Id"), (std::vector<std::wstring>{L"doc", L"data", L"first", L"second"}));
    EXPECT_TRUE(document.valuesRequest(L"1 = 1").empty());
}

TEST_F(XPathTest, ElementRequestsSkipNodesThatAreNotElements) {
    // In document order the attribute precedes Список, so the request has to pass over the first
    // node to find an element.
    const auto afterAttribute = document.elementRequest(L"//Данные/@Id | //Список");
    ASSERT_TRUE(afterAttribute);
    EXPECT_EQ(afterAttribute->tagName(), L"Список");
    EXPECT_FALSE(document.elementRequest(L"//@Id"));
    // The union holds eight nodes: four attributes, two elements and two texts. Only the elements
    // are counted.
    EXPECT_EQ(document.elementsRequest(L"//@Id | //Элемент | //Элемент/text()").size(), 2u);
    EXPECT_TRUE(document.elementsRequest(L"true()").empty());
}

TEST_F(XPathTest, AContextElementEvaluatesRelativeExpressions) {
    const XmlElement list = *document.elementRequest(L"//Список");
    EXPECT_EQ(document.valueRequest(L"Элемент[2]", list), std::wstring(L"два"));
    EXPECT_EQ(document.elementsRequest(L"*", list).size(), 2u);
    EXPECT_EQ(document.elementRequest(L"..", list), document.root());
    // Данные is a sibling of the context element, not its child.
    EXPECT_FALSE(document.elementRequest(L"Данные", list));
    EXPECT_EQ(document.elementsRequest(L"*").size(), 1u);  // from the document node: the root
}

TEST_F(XPathTest, ARebuiltViewSeesTheChangedDocument) {
    XmlElement list = *document.elementRequest(L"//Список");
    // Evaluates once before the change, so the later requests show that the rebuild, and not a
    // first use, brings in the third element.
    EXPECT_EQ(document.elementsRequest(L"//Элемент").size(), 2u);
    list.createChild(L"Элемент").setValueImpl(L"три");
    document.recreateXPathHelper();
    EXPECT_EQ(document.valuesRequest(L"//Элемент/text()"), (std::vector<std::wstring>{L"один", L"два", L"три"}));
    XmlDocument copy = document;  // copies share the view
    EXPECT_EQ(copy.elementsRequest(L"//Элемент").size(), 3u);
}

}  // namespace
