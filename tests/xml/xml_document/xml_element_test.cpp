/*
 * Runs XmlElement through navigation, naming, attributes, creation, erasing and text values,
 * mostly on one small tree. GoogleTest builds a new fixture for each test, so a test may change
 * the tree without affecting the others. The elements act as handles on the shared document: a
 * change made through one shows up through the others and in the serialised output. The
 * expectations therefore depend on statement order within a test, as later lines count on earlier
 * insertions, moves and removals.
 */
#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/xml_document.h"

#include "xml_printers.h"

#include <testsupport/error_code.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using xml::XmlDocument;
using xml::XmlElement;
using xml::XmlError;

constexpr wchar_t N[] = L"urn:n";
constexpr wchar_t wsu[] = L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

// a holds b in N (prefix s), b in no namespace, b in N again, and c whose child is a b in N (a grandchild).
class XmlElementTest : public ::testing::Test {
protected:
    XmlDocument document{
        boost::string_view(R"(<a xmlns:s="urn:n"><s:b n="1">один</s:b><b n="2"/><s:b n="3"/><c><s:b n="4"/></c></a>)")};
    // Must stay declared after document: members are initialised in declaration order, and this
    // one is taken from the parsed tree.
    XmlElement a = document.root();

    // Reduces elements to their n attributes, so one comparison checks both which elements were
    // found and in what order. An element without n, such as c, shows as "-".
    static std::vector<std::wstring> numbers(const std::vector<XmlElement>& elements) {
        std::vector<std::wstring> result;
        for (const XmlElement& element : elements) {
            result.push_back(element.getAttributeImpl(L"n").value_or(L"-"));
        }
        return result;
    }
};

TEST_F(XmlElementTest, DirectChildrenAreFoundByLocalNameAndNamespaceWhateverThePrefix) {
    const auto first = a.tryFirstChild(L"b", N);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tagName(), L"s:b");
    EXPECT_EQ(first->prefix(), L"s");
    EXPECT_EQ(first->localName(), L"b");
    EXPECT_EQ(first->namespaceUri(), N);
    EXPECT_EQ(numbers(a.children(L"b", N)), (std::vector<std::wstring>{L"1", L"3"}));  // never the grandchild
    // The namespace wildcard also admits the b in no namespace, hence the extra 2 between 1 and 3.
    EXPECT_EQ(numbers(a.children(L"b", L"*")), (std::vector<std::wstring>{L"1", L"2", L"3"}));
    EXPECT_EQ(numbers(a.children(L"*", L"*")), (std::vector<std::wstring>{L"1", L"2", L"3", L"-"}));
    EXPECT_EQ(numbers(a.children()), (std::vector<std::wstring>{L"1", L"2", L"3", L"-"}));
    EXPECT_FALSE(a.tryFirstChild(L"b", L"urn:other"));
    // c does have a child b, but in N, so the empty result comes from the namespace and not from a
    // lack of children.
    EXPECT_FALSE(a.firstChild(L"c", L"*").tryFirstChild(L"b", L"urn:other"));
    EXPECT_EQ(a.firstChild(L"c", L"*").firstChild(L"b", N).getAttributeImpl(L"n"), std::wstring(L"4"));
}

TEST_F(XmlElementTest, NavigationFailuresCarryTheirCodes) {
    const XmlElement text = a.firstChild();  // holds only text
    struct Case {
        const char* what;
        std::function<void()> action;
        int code;
    };
    // The lambdas hold text and a by reference; both outlive this list. One code, 31004, covers a
    // missing first, last or named child, while each sibling direction has its own.
    const std::vector<Case> cases = {
        {"firstChild of a text-only element", [&] { text.firstChild(); }, 31004},
        {"lastChild of a text-only element", [&] { text.lastChild(); }, 31004},
        {"named firstChild", [&] { a.firstChild(L"d", N); }, 31004},
        {"previous sibling of the first child", [&] { text.getPreviousElementSibling(); }, 31011},
        {"next sibling of the last child", [&] { a.lastChild().getNextElementSibling(); }, 31005},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvo::plugin::testsupport::codeOf(c.action), c.code) << c.what;
    }
    try {
        a.firstChild(L"Подпись", N);
        // Reached only if the lookup returned instead of throwing.
        FAIL() << "no error";
    } catch (const ex::XmlException& e) {
        // Fatal on null, because the next line dereferences the pointer. The name was passed as a
        // wide string and is attached to the exception as a narrow one.
        ASSERT_NE(boost::get_error_info<xml::TagElementName>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<xml::TagElementName>(e), "Подпись");
        EXPECT_EQ(std::string(ex::LastError().what()), "31004 Xml 'Отсутствует дочерний элемент': Подпись");
    }
    EXPECT_EQ(a.lastChild().localName(), L"c");
    EXPECT_EQ(a.lastChild().getPreviousElementSibling().getAttributeImpl(L"n"), std::wstring(L"3"));
    // Sibling steps ignore name and namespace: from the b numbered 1 the next is the b in no
    // namespace.
    EXPECT_EQ(text.getNextElementSibling().getAttributeImpl(L"n"), std::wstring(L"2"));
}

TEST_F(XmlElementTest, ArrayIndexCountsNamesakesAndKeepsItsCacheUntilForced) {
    // The b numbered 3. Its index is 2 and not 3, because the b in no namespace between the two is
    // not counted.
    XmlElement third = a.children(L"b", N)[1];
    EXPECT_EQ(third.arrayIndex(), 2);
    XmlElement c = a.lastChild();
    // Appending an element that already has a parent moves it, so c now holds 4, then 3. The index
    // is 2 here as well, whether remembered or counted again.
    c.appendChild(third);  // now c's second b in N
    EXPECT_EQ(third.arrayIndex(false), 2);
    EXPECT_EQ(c.children(L"b", N)[0].arrayIndex(), 1);
    c.insertBefore(third, c.firstChild());
    // Now ahead of the b numbered 4, so a fresh count gives 1 where the remembered value was 2.
    EXPECT_EQ(third.arrayIndex(true), 1);
    EXPECT_EQ(a.arrayIndex(), 1);  // the root
    XmlElement plain = a.children()[1];
    EXPECT_THROW(plain.arrayIndex(), std::logic_error);  // no namespace to compare with
}

TEST_F(XmlElementTest, AttributesGoByNamespaceWithAPrefixElseByTheQualifiedName) {
    XmlElement b = a.firstChild();
    b.setAttributeImpl(L"Id", L"с-префиксом", wsu, L"wsu");
    // With a null prefix this sets a plain Id beside wsu:Id and does not overwrite it; the checks
    // below find both values.
    b.setAttributeImpl(L"Id", L"без", wsu, nullptr);  // a namespace without prefix is ignored
    const XmlDocument::Encoding utf8 = XmlDocument::Encoding::Utf8;
    const std::string written = document.content<std::string>(utf8);
    EXPECT_NE(written.find(R"(wsu:Id="с-префиксом")"), std::string::npos) << written;
    // The leading space keeps the pattern from matching inside wsu:Id.
    EXPECT_NE(written.find(R"( Id="без")"), std::string::npos) << written;
    EXPECT_EQ(b.getAttributeImpl(L"Id", wsu), std::wstring(L"с-префиксом"));
    EXPECT_EQ(b.getAttributeImpl(L"Id"), std::wstring(L"без"));
    EXPECT_EQ(b.getAttributeImpl(L"wsu:Id"), std::wstring(L"с-префиксом"));  // as written
    EXPECT_FALSE(b.getAttributeImpl(L"Id", L"urn:other"));
    b.removeAttribute(L"Id", wsu);
    EXPECT_FALSE(b.getAttributeImpl(L"wsu:Id"));
    b.removeAttribute(L"Id");
    // Removing an attribute that does not exist is silently accepted.
    b.removeAttribute(L"absent");
    EXPECT_FALSE(b.getAttributeImpl(L"Id"));
    EXPECT_EQ(b.attribute<std::wstring>(L"n"), L"1");
}

TEST_F(XmlElementTest, ChildrenAreCreatedInANamespaceOnlyWithAPrefix) {
    XmlElement prefixed = a.createChild(L"d", N, L"t");
    // The null prefix drops N, so the lookup by N below finds nothing although the element was
    // added.
    XmlElement plain = a.createChild(L"e", N, nullptr);
    EXPECT_EQ(prefixed.tagName(), L"t:d");
    EXPECT_EQ(prefixed.namespaceUri(), N);
    EXPECT_EQ(a.tryFirstChild(L"d", N), prefixed);
    EXPECT_FALSE(a.tryFirstChild(L"e", N));
    EXPECT_EQ(plain.tagName(), L"e");
    EXPECT_THROW(plain.localName(), std::logic_error);  // a DOM Level 1 element
    EXPECT_THROW(plain.namespaceUri(), std::logic_error);
    EXPECT_THROW(a.prefix(), std::logic_error);
    XmlElement before = a.createChildBefore(L"первый", a.firstChild());
    EXPECT_EQ(a.firstChild(), before);
    // createChild appends, so plain, created second, is last; the insertion at the front leaves
    // the end alone.
    EXPECT_EQ(a.lastChild(), plain);
}

TEST_F(XmlElementTest, ParentsDescendantsAndSearchByAttribute) {
    XmlElement c = a.lastChild();
    XmlElement grandchild = c.firstChild();
    // The root reports no parent element, just as the detached element does further down.
    EXPECT_FALSE(a.getParentNode());
    EXPECT_EQ(c.getParentNode(), a);
    EXPECT_TRUE(a.hasRecursiveChild(grandchild));
    EXPECT_TRUE(a.hasRecursiveChild(c));
    EXPECT_FALSE(a.hasRecursiveChild(a));
    EXPECT_FALSE(c.hasRecursiveChild(a));
    EXPECT_FALSE(c.hasRecursiveChild(a.firstChild()));

    XmlElement detached = document.createElement(L"x");
    EXPECT_FALSE(detached.getParentNode());

    // Gives c the same value as its own child, so the searches below have two matches and must
    // settle on the outer one.
    c.setAttributeImpl(L"n", L"4");
    EXPECT_EQ(c.findElementByAttributeValue(L"n", L"4"), c);  // itself before its child
    EXPECT_EQ(a.findElementByAttributeValue(L"n", L"4"), c);  // pre-order
    EXPECT_EQ(a.findElementByAttributeValue(L"n", L"3")->getAttributeImpl(L"n"), std::wstring(L"3"));
    a.firstChild().setAttributeImpl(L"k", L"same");
    a.children()[1].setAttributeImpl(L"k", L"same");
    EXPECT_EQ(a.findElementByAttributeValue(L"k", L"same"), a.firstChild());
    EXPECT_FALSE(a.findElementByAttributeValue(L"n", L"5"));
    EXPECT_FALSE(a.firstChild().findElementByAttributeValue(L"n", L"4"));  // outside its subtree
}

TEST_F(XmlElementTest, TextValuesAndErasing) {
    XmlDocument mixed(boost::string_view("<r>до<x>внутри</x>между<y/>после</r>"));
    XmlElement r = mixed.root();
    // The value joins the text of the whole subtree in document order, including what lies inside
    // x.
    EXPECT_EQ(r.valueImpl(), L"довнутримеждупосле");
    EXPECT_EQ(XmlDocument(boost::string_view("<e/>")).root().valueImpl(), L"");
    // Removes child elements only: "внутри" goes with x, while the text directly under r remains.
    r.eraseChildren();
    EXPECT_EQ(r.valueImpl(), L"домеждупосле");  // text stays
    EXPECT_TRUE(r.children().empty());
    // Replaces all the remaining text. The markup characters are stored as plain text and escaped
    // only on writing, as the serialised form below shows.
    r.setValueImpl(L"новый <текст>");
    EXPECT_EQ(r.valueImpl(), L"новый <текст>");
    EXPECT_EQ(mixed.content<std::string>(XmlDocument::Encoding::Utf8),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?><r>новый &lt;текст&gt;</r>");

    // Takes out 1 and 3 together; the b in no namespace survives, so the next erasure removes that
    // one and leaves c first.
    a.eraseChildren(L"b", N);
    EXPECT_EQ(numbers(a.children()), (std::vector<std::wstring>{L"2", L"-"}));
    a.eraseChild(a.firstChild());
    EXPECT_EQ(a.firstChild().localName(), L"c");
}

}  // namespace
