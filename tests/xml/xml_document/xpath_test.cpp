#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/xml_document.h"

#include "xml_printers.h"
#include "xml_tool.h"

#include <testsupport/bounded_run.h>
#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using korvo::plugin::testsupport::repeat;
using xml::XmlDocument;
using xml::XmlElement;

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
    for (const wchar_t* expression : {L"//undeclared:Signature", L"//Данные[@Id='data'", L"//*[", L"", L"count(",
                                      L"///", L"//*[unknown-function()]"}) {
        try {
            document.elementRequest(expression);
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
    EXPECT_EQ(document.valueRequest(L"//Данные"), std::wstring(L"Сведения о платеже"));
    EXPECT_EQ(document.valueRequest(L"//Элемент"), std::wstring(L"один"));  // the first node's string value
    EXPECT_FALSE(document.valueRequest(L"count(//*)"));                     // a number, not a node-set
    EXPECT_FALSE(document.valueRequest(L"string(//Данные)"));
    EXPECT_FALSE(document.valueRequest(L"//Нет"));
    EXPECT_EQ(document.valuesRequest(L"//Элемент"), (std::vector<std::wstring>{L"", L""}));
    EXPECT_EQ(document.valuesRequest(L"//Элемент/text()"), (std::vector<std::wstring>{L"один", L"два"}));
    EXPECT_EQ(document.valuesRequest(L"//@Id"), (std::vector<std::wstring>{L"doc", L"data", L"first", L"second"}));
    EXPECT_TRUE(document.valuesRequest(L"1 = 1").empty());
}

TEST_F(XPathTest, ElementRequestsSkipNodesThatAreNotElements) {
    const auto afterAttribute = document.elementRequest(L"//Данные/@Id | //Список");
    ASSERT_TRUE(afterAttribute);
    EXPECT_EQ(afterAttribute->tagName(), L"Список");
    EXPECT_FALSE(document.elementRequest(L"//@Id"));
    EXPECT_EQ(document.elementsRequest(L"//@Id | //Элемент | //Элемент/text()").size(), 2u);
    EXPECT_TRUE(document.elementsRequest(L"true()").empty());
}

TEST_F(XPathTest, AContextElementEvaluatesRelativeExpressions) {
    const XmlElement list = *document.elementRequest(L"//Список");
    EXPECT_EQ(document.valueRequest(L"Элемент[2]", list), std::wstring(L"два"));
    EXPECT_EQ(document.elementsRequest(L"*", list).size(), 2u);
    EXPECT_EQ(document.elementRequest(L"..", list), document.root());
    EXPECT_FALSE(document.elementRequest(L"Данные", list));
    EXPECT_EQ(document.elementsRequest(L"*").size(), 1u);  // from the document node: the root
}

// A request reads the document as it stands then: an element added after an earlier request, and a prefix that only
// an element added afterwards declares, are seen by the next one, through the document and through its copies.
TEST_F(XPathTest, ARequestSeesTheDocumentAsChangedBeforeIt) {
    XmlElement list = *document.elementRequest(L"//Список");
    EXPECT_EQ(document.elementsRequest(L"//Элемент").size(), 2u);
    EXPECT_THROW(document.elementRequest(L"//n:Новый"), ex::XmlException);
    list.createChild(L"Элемент").setValueImpl(L"три");
    list.createChild(L"Новый", L"urn:n", L"n")
        .setAttributeImpl(L"n", L"urn:n", L"http://www.w3.org/2000/xmlns/", L"xmlns");
    EXPECT_EQ(document.valuesRequest(L"//Элемент/text()"), (std::vector<std::wstring>{L"один", L"два", L"три"}));
    const XmlDocument copy = document;  // copies share the document
    EXPECT_EQ(copy.elementsRequest(L"//Элемент").size(), 3u);
    const auto added = copy.elementRequest(L"//n:Новый");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->tagName(), L"n:Новый");
}

// The Id of the element the request selects; "none", or the reason of a 31009.
std::string selected(const XmlDocument& document, const std::wstring& xpath,
                     const boost::optional<XmlElement>& context = boost::none) {
    try {
        const auto element = document.elementRequest(xpath, context);
        return element ? korvo::plugin::converter::utf16_to_utf8(element->getAttributeImpl(L"Id").value_or(L"?"))
                       : "none";
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::XPathError));
        const std::string* reason = boost::get_error_info<ex::Message_>(e);
        return reason != nullptr ? *reason : "31009 without a reason";
    }
}

constexpr char envelope[] = R"(<a:Envelope xmlns:a="urn:a" xmlns:b="urn:b" Id="envelope">
  <a:Header Id="header"/>
  <a:Body Id="body">
    <b:Item Id="item-1" kind="x"/><b:Item Id="item-2" b:Id="q"/><b:Item Id="item-3"/>
    <y xmlns="urn:x" Id="y-x"/><y Id="y-none"/>
  </a:Body>
  <ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#" Id="signature"><ds:SignatureValue Id="value"/></ds:Signature>
</a:Envelope>)";

// The forms that requests ("elementToSignXPath", "signToElementXPath") and the dialog's highlight use, each selecting
// the element it always did.
TEST(XPathForms, FormsCallersUseSelectTheirElement) {
    const XmlDocument document{boost::string_view(envelope)};
    const XmlElement body = *document.elementRequest(L"//a:Body");
    struct Row {
        const wchar_t* xpath;
        const char* id;
        bool fromBody;
    };
    const Row rows[] = {
        {L"//*[@Id='item-2']", "item-2", false},
        {L"//*[local-name()='Body']", "body", false},
        {L"/a:Envelope/a:Body/b:Item[2]", "item-2", false},
        {L"//*[namespace-uri()='urn:x' and local-name()='y']", "y-x", false},
        {L".//ds:Signature", "signature", false},
        {L"//ds:Signature/ds:SignatureValue", "value", false},
        {L"//b:Item[last()]", "item-3", false},
        {L"//b:Item[position() = last() - 1]", "item-2", false},
        {L"/a:Envelope/a:Body/*[1]", "item-1", false},
        {L"//a:Body/b:*[3]", "item-3", false},
        {L"(//b:Item)[2]", "item-2", false},
        {L"//*[@kind='x' or @Id='none']", "item-1", false},
        {L"//*[local-name()='Item'][@Id='item-3']", "item-3", false},
        {L"//*[@b:Id='q']", "item-2", false},
        {L"//b:Item[not(@Id='item-1')][1]", "item-2", false},
        {L"//y", "y-none", false},
        {L"//b:Item[@Id='item-1']/..", "body", false},
        {L"/*/a:Body//b:Item[3]", "item-3", false},
        {L"//*[@Id='nothing']", "none", false},
        {L"b:Item[2]", "item-2", true},
        {L"*[local-name()='Item'][last()]", "item-3", true},
        {L".//b:Item[@Id='item-1']", "item-1", true},
        {L"..", "envelope", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(korvo::plugin::converter::utf16_to_utf8(row.xpath));
        EXPECT_EQ(selected(document, row.xpath, row.fromBody ? boost::make_optional(body) : boost::none), row.id);
    }
}

// A node-set is in document order, so the first of several elements is the first in the document, as the streamed
// road and every other reader take it (the evaluation had given descendants before their ancestors, and the root
// last).
TEST(XPathForms, TheFirstOfSeveralIsTheFirstInTheDocument) {
    const XmlDocument document{boost::string_view(R"(<r Id="r"><s Id="outer"><s Id="inner"/></s><t Id="t"/></r>)")};
    EXPECT_EQ(selected(document, L"//*"), "r");
    EXPECT_EQ(selected(document, L".//s"), "outer");
    EXPECT_EQ(selected(document, L"//s[last()]"), "outer");  // the last s of r and that of the outer s
    std::vector<std::wstring> ids;
    for (const XmlElement& element : document.elementsRequest(L"//*")) {
        ids.push_back(*element.getAttributeImpl(L"Id"));
    }
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"r", L"outer", L"inner", L"t"}));
}

constexpr char commonDocument[] =
    R"(<a:Envelope xmlns:a="urn:a" xmlns:ns="urn:ns" Id="envelope">)"
    R"(<a:Header Id="header"/>)"
    R"(<a:Body Id="body"><ns:Elem Id="e1">x</ns:Elem><ns:Elem Id="e2">y</ns:Elem>)"
    R"(<ns:Elem Id="e3"/></a:Body>)"
    R"(<Signature Id="SigId1" xml:lang="ru"><Value Id="v">  text   here </Value></Signature>)"
    R"(<Other Id="o" xml:id="ox"><Leaf Id="leaf">Иванов</Leaf></Other></a:Envelope>)";

// The forms pages send that XPath 1.0 answers (every axis, the core functions, string values, the prefix xml), each
// selecting what libxml2's XPath selects over the same document.
TEST(XPathForms, CommonFormsAreAnsweredAsLibxml2AnswersThem) {
    const XmlDocument document{boost::string_view(commonDocument)};
    struct Row {
        const char* xpath;
        const char* id;
    };
    const Row rows[] = {
        {"//a:Body/ancestor::*", "envelope"},
        {"//ns:Elem[1]/following-sibling::*[1]", "e2"},
        {"//ns:Elem[@Id='e3']/preceding::*", "header"},
        {"//ns:Elem[@Id='e3']/preceding::*[1]", "e2"},
        {"//*[text()='x']", "e1"},
        {"//a:Body[ns:Elem]", "body"},
        {"//*[not(*)]", "header"},
        {"//*[count(ns:Elem)=3]", "body"},
        {"//*[contains(@Id,'Sig')]", "SigId1"},
        {"//*[starts-with(local-name(),'Sig')]", "SigId1"},
        {"//*[string-length(@Id) = 1]", "v"},
        {"//*[normalize-space(.) = 'text here']", "SigId1"},
        {"//*[translate(@Id, 'bdy', 'BDY') = 'BoDY']", "body"},
        {"//*[concat(local-name(), '-', @Id) = 'Leaf-leaf']", "leaf"},
        {"//*[substring(@Id, 1, 3) = 'env']", "envelope"},
        {"id('ox')", "o"},
        {"//*[lang('ru')]/*", "v"},
        {"//*[. = 'Иванов']", "o"},
        {"//*[@xml:lang='ru']", "SigId1"},
        {"//xml:*", "none"},
        {"//ns:Elem[last()]/preceding-sibling::ns:Elem[1]", "e2"},
        {"//Leaf/ancestor-or-self::*[2]", "o"},
        {"//*[following::*[@Id='leaf']][last()]", "e3"},
    };
    std::vector<std::string> expressions;
    for (const Row& row : rows) {
        expressions.push_back(row.xpath);
    }
    const auto judged =
        korvo::plugin::xml_test::xmllintNodes(commonDocument, "Id", {{"a", "urn:a"}, {"ns", "urn:ns"}}, expressions);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].xpath);
        EXPECT_EQ(selected(document, korvo::plugin::converter::utf8_to_utf16(rows[i].xpath)), rows[i].id);
        const std::string first = judged[i].empty() ? "none" : judged[i].front();
        EXPECT_EQ(first, judged[i].empty() ? "none" : "E:" + std::string(rows[i].id));
    }
    // An element's string value is the text below it.
    EXPECT_EQ(document.valueRequest(L"//Signature"), std::wstring(L"  text   here "));
    EXPECT_EQ(document.valuesRequest(L"//@xml:lang"), (std::vector<std::wstring>{L"ru"}));
}

// A character above U+FFFF in the expression is its surrogate pair, as in the document: the literal matches the
// Id of one character U+1F600, not that of U+F600 (its low 16 bits), and counts as one character.
TEST(XPathText, ACharacterAboveTheBasicPlaneIsItsSurrogatePair) {
    const std::string text = "<r><a Id=\"&#xF600;\" n=\"a\"/><b Id=\"\xF0\x9F\x98\x80\" n=\"b\"/></r>";
    const XmlDocument document{boost::string_view(text)};
    const std::wstring face(1, static_cast<wchar_t>(0x1F600));
    const std::vector<std::string> expressions = {"//*[@Id='\xF0\x9F\x98\x80']", "//*[string-length(@Id) = 1][2]",
                                                  "//*[substring(@Id, 1, 1) = '\xF0\x9F\x98\x80']",
                                                  "//*[translate(@Id, '\xF0\x9F\x98\x80', 'x') = 'x']"};
    const auto judged = korvo::plugin::xml_test::xmllintNodes(text, "n", {}, expressions);
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        SCOPED_TRACE(expressions[i]);
        EXPECT_EQ(judged[i], std::vector<std::string>{"E:b"});
        const std::vector<XmlElement> found =
            document.elementsRequest(korvo::plugin::converter::utf8_to_utf16(expressions[i]));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front().getAttributeImpl(L"n"), std::wstring(L"b"));
    }
    EXPECT_EQ(document.elementRequest(L"//*[@Id='" + face + L"']"), document.elementRequest(L"/r/b"));
    // And it comes back as the one character it is.
    EXPECT_EQ(document.valueRequest(L"/r/b/@Id"), face);
    EXPECT_EQ(document.elementRequest(L"/r/b")->getAttributeImpl(L"Id"), face);
}

// The length bound of an expression counts characters as string-length() does: a surrogate pair is one, any other
// unit (a lone lead or trail surrogate too) one. Each expression is 4,096 characters so counted and selects r, whose
// literal string-length() counts as the bound did; one character more is refused. (The bound had counted no lone
// trail surrogate: 2,000 of them let 6,000 units through.)
TEST(XPathText, TheLengthBoundAndStringLengthCountCharactersAlike) {
    const XmlDocument document{boost::string_view("<r Id=\"r\"/>")};
    const auto unit = [](unsigned value) { return std::wstring(1, static_cast<wchar_t>(value)); };
    struct Row {
        const char* name;
        std::wstring piece;      // repeated 1,000 times in the literal
        std::size_t characters;  // of one piece
    };
    const Row rows[] = {
        {"pairs", unit(0x1F600), 1},
        {"lone leads", unit(0xD800), 1},
        {"lone trails", unit(0xDC00), 1},
        {"trails and leads apart", unit(0xDC00) + L"x" + unit(0xD800) + L"y", 4},
        {"a lead before a pair", unit(0xD800) + unit(0x1F600), 2},
        {"letters", L"ab", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t length = 1000 * row.characters;
        std::wstring xpath =
            L"/r[string-length('" + repeat(row.piece, 1000) + L"') = " + std::to_wstring(length) + L"]";
        const std::size_t others = xpath.size() - 1000 * row.piece.size();
        ASSERT_LT(others + length, 4096u);
        xpath += std::wstring(4096 - others - length, L' ');
        EXPECT_EQ(selected(document, xpath), "r");
        EXPECT_EQ(selected(document, xpath + L" "), "XPath longer than 4096 characters");
    }
}

// Namespace declarations are namespace nodes and no attributes; an attribute whose name merely starts with "xmlns"
// is an attribute, as the canonical forms and the stream read it too.
TEST(XPathForms, OnlyDeclarationsAreNamespaceNodes) {
    const std::string text =
        "<r n=\"r\" xmlns=\"urn:d\" xmlns:p=\"urn:p\"><a n=\"a\" xmlnsx=\"1\"/>"
        "<b n=\"b\" xmlnsСумма=\"2\" p:c=\"3\"/></r>";
    const XmlDocument document{boost::string_view(text)};
    struct Row {
        std::string xpath;
        std::vector<std::string> selected;
    };
    const std::vector<Row> rows = {
        {"//*[count(@*) = 1]", {"E:r"}}, {"//*[count(@*) = 2]", {"E:a"}},
        {"//*[@xmlnsx = 1]", {"E:a"}},   {"//*[@*[local-name() = 'xmlnsСумма']]", {"E:b"}},
        {"//*[@*[. = 'urn:p']]", {}},    {"//*[count(namespace::*) = 3]", {"E:r", "E:a", "E:b"}},
    };
    std::vector<std::string> expressions;
    for (const Row& row : rows) {
        expressions.push_back(row.xpath);
    }
    const auto judged = korvo::plugin::xml_test::xmllintNodes(text, "n", {}, expressions);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].xpath);
        EXPECT_EQ(judged[i], rows[i].selected);
        std::vector<std::string> ours;
        for (const XmlElement& element :
             document.elementsRequest(korvo::plugin::converter::utf8_to_utf16(rows[i].xpath))) {
            ours.push_back("E:" +
                           korvo::plugin::converter::utf16_to_utf8(element.getAttributeImpl(L"n").value_or(L"?")));
        }
        EXPECT_EQ(ours, rows[i].selected);
    }
}

// The conversions and string functions of XPath 1.0, by the recommendation's own examples (substring, round) and its
// rules: a number is written without exponent in the fewest digits that read back as it, a string is a number only
// in XPath's own form, and characters are Unicode characters.
TEST(XPathValues, ConversionsAndStringFunctionsAreTheRecommendations) {
    const XmlDocument document{boost::string_view("<r n=\" -.5 \">12345<a>\xF0\x9F\x98\x80x</a></r>")};
    struct Row {
        const char* expression;
        const char* value;  // its string value
    };
    const Row rows[] = {
        {"substring('12345', 2, 3)", "234"},
        {"substring('12345', 2)", "2345"},
        {"substring('12345', 1.5, 2.6)", "234"},
        {"substring('12345', 0, 3)", "12"},
        {"substring('12345', 0 div 0, 3)", ""},
        {"substring('12345', 1, 0 div 0)", ""},
        {"substring('12345', -42, 1 div 0)", "12345"},
        {"substring('12345', -1 div 0, 1 div 0)", ""},
        {"substring(/r/a, 2)", "x"},
        {"string-length(/r/a)", "2"},
        {"translate(/r/a, '\xF0\x9F\x98\x80', 'y')", "yx"},
        {"string(0.1 + 0.2)", "0.30000000000000004"},
        {"string(1 div 3)", "0.3333333333333333"},
        {"string(1000000 * 1000000 * 1000000 * 1000)", "1000000000000000000000"},
        {"string(1 div 1000000000)", "0.000000001"},
        {"string(-0)", "0"},
        {"string(1 div 0)", "Infinity"},
        {"string(-1 div 0)", "-Infinity"},
        {"string(0 div 0)", "NaN"},
        {"string(1 div round(-0.5))", "-Infinity"},
        {"string(round(2.5))", "3"},
        {"string(round(-2.5))", "-2"},
        {"string(round(0.49999999999999994))", "0"},
        {"string(number(/r/@n))", "-0.5"},
        {"string(number('1e3'))", "NaN"},
        {"string(number('+1'))", "NaN"},
        {"string(number('-'))", "NaN"},
        {"string(number(' 12 '))", "12"},
        {"string(number('1.'))", "1"},
        {"string(number('0.1000000000000000055511151231257827021181583404541015625'))", "0.1"},
        {"string(number('9007199254740993'))", "9007199254740992"},
        {"string(3 mod -2)", "1"},
        {"string(-3 mod 2)", "-1"},
        {"string(true())", "true"},
        {"string(/r/nothing)", ""},
        {"normalize-space('  a \t b  ')", "a b"},
        {"concat(substring-before('a:b:c', ':'), substring-after('a:b:c', ':'))", "ab:c"},
        {"substring-after('abc', '')", "abc"},
        {"string(lang('EN'))", "false"},
        {"string(boolean('false'))", "true"},
        {"string(1 = '1.0')", "true"},
        {"string('1' = '1.0')", "false"},
        {"string(/r/@n < 0)", "true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expression);
        const std::string xpath = std::string("/r[") + row.expression + " = '" + row.value + "']";
        EXPECT_EQ(document.elementsRequest(korvo::plugin::converter::utf8_to_utf16(xpath)).size(), 1u);
    }
}

// `levels` elements a inside one another, each holding `siblings` elements b before the next level, and an element
// with Id "last" at the end.
std::string tree(std::size_t levels, std::size_t siblings) {
    return "<r Id=\"root\">" + repeat("<a>" + repeat("<b/>", siblings), levels) + repeat("</a>", levels) +
           "<c Id=\"last\"/></r>";
}

// The forms that an evaluator bounded by the forms it took refused are answered; what would multiply the work (each
// node walking what it holds or what comes before it) is refused once the work budget of the document is spent, with
// that reason, and never because of the form.
TEST(XPathForms, FormsThatWouldMultiplyAreRefused) {
    const XmlDocument small{boost::string_view(R"(<r Id="r"><s Id="outer"><s Id="inner"/></s><t Id="t"/></r>)")};
    const XmlDocument large{boost::string_view(tree(200, 100))};
    const std::string spent = "XPath needs more than";
    struct Row {
        const wchar_t* xpath;
        const char* small;
        bool multiplies;  // on the large document, 20,000 elements 200 deep
    };
    const Row rows[] = {
        {L"//*[//*[//*[//*[0]]]]", "none", false},
        {L"//*[count(//*) > 1]", "r", false},
        {L"//*[../*]", "r", true},
        {L"//*[.//t]", "r", true},
        {L"//*[s]", "r", false},
        {L"//*[. = 'x']", "none", true},
        {L"//*[number() = 1]", "none", true},
        {L"//*[self::s = 'x']", "none", false},
        {L"//*[contains(@Id, 'r')]", "r", false},
        {L"id('r')", "none", false},
        {L"//*[@* | @Id]", "r", false},
        {L"//*[@*[1]]", "r", false},
        {L"//t/preceding::*", "outer", false},
        {L"//*[preceding::*[@Id = 'inner']]", "t", true},
        {L"//s/descendant::*[1]", "inner", false},
        {L"//*[count(.//*) = count(ancestor::*)]", "outer", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(korvo::plugin::converter::utf16_to_utf8(row.xpath));
        EXPECT_EQ(selected(small, row.xpath), row.small);
        const std::string outcome = selected(large, row.xpath);
        if (row.multiplies) {
            EXPECT_EQ(outcome.substr(0, spent.size()), spent) << outcome;
        } else {
            EXPECT_NE(outcome.substr(0, spent.size()), spent) << outcome;
        }
    }
    // Variables are the one form refused as such: no request can bind one.
    EXPECT_EQ(selected(small, L"//*[@Id = $x]"), "XPath form not supported: variables");
}

// The shapes that held a thread for minutes or hours (nested absolute paths in predicates: about a hundred times
// longer a level; "//*", whose node-set was put in order by comparing nodes: cubic in the elements) and one that
// would hold it for minutes now (a union of a thousand paths over a large document): each is answered within
// seconds. A run that does not end in a minute ends the process.
TEST(XPathCost, ShapesThatHeldAThreadAreAnsweredWithinSeconds) {
    struct Row {
        const char* name;
        std::string document;
        std::wstring xpath;
        std::string outcome;
    };
    const Row rows[] = {
        {"nested absolute paths, 4 KB of 100 elements", "<r Id=\"root\">" + repeat("<a Id=\"a\">text</a>", 99) + "</r>",
         L"//*[//*[//*[//*[0]]]]", "none"},
        {"//* over 2,000 elements (8 KB)", tree(1, 1998), L"//*", "root"},
        {"//* over a 400-deep document of 170 KB", tree(400, 100), L"//*", "root"},
        {"the last of 40,000 elements by position", tree(400, 100), L"(//*)[position() = last()]", "last"},
        {"a union of 1,000 paths over 20,000 elements", tree(1, 20000), L"//*" + repeat(L"|//*", 999),
         "XPath needs more than"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const XmlDocument document{boost::string_view(row.document)};
        std::string outcome;
        double seconds = 0;
        korvo::plugin::testsupport::runWithin(std::chrono::seconds(60), row.name, [&] {
            seconds = korvo::plugin::testsupport::cpuSecondsOf([&] { outcome = selected(document, row.xpath); });
        });
        EXPECT_EQ(outcome.substr(0, row.outcome.size()), row.outcome);
        // A second or less of processor time here; the limit leaves room for a slow one.
        EXPECT_LT(seconds, 10.0);
    }
}

}  // namespace
