// The XPaths a document read as a stream answers: the one element they select is the one XPath over the parsed
// document selects, and an expression of another form is left to XPath over the parsed document.
#include "stream/streamed_path.h"
#include "xml_document/document_reader.h"

#include "shared/converter.h"
#include "xml_document/xml_document.h"

#include <gtest/gtest.h>

#include <xercesc/sax2/Attributes.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
using xml::internal::StreamedPath;

// The "n" attribute of the elements the path selects as the document is read, joined by ","; "?" for one that
// depends on a prefix declared further on.
class Matches : public xml::internal::DocumentEvents {
public:
    explicit Matches(StreamedPath path) : path_(std::move(path)) {}

    void declaration(xml::XmlDocument::Encoding) override {}
    void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh*,
                      const xercesc::Attributes& attributes) override {
        std::vector<StreamedPath::Attribute> plain;
        std::u16string n;
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            const std::u16string_view qname(attributes.getQName(i));
            if (qname == u"xmlns" || qname.substr(0, 6) == u"xmlns:") {
                path_.declare(qname.size() > 5 ? qname.substr(6) : std::u16string_view(), attributes.getValue(i));
                continue;
            }
            plain.push_back({attributes.getURI(i), attributes.getLocalName(i), attributes.getValue(i)});
            if (qname == u"n") {
                n = attributes.getValue(i);
            }
        }
        const StreamedPath::Match match = path_.startElement(uri, localName, plain);
        if (match != StreamedPath::Match::no) {
            result += (result.empty() ? u"" : u",") + (match == StreamedPath::Match::yes ? n : u"?");
        }
    }
    void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override { path_.endElement(); }
    void characters(const XMLCh*, std::size_t) override {}
    void processingInstruction(const XMLCh*, const XMLCh*) override {}

    std::u16string result;

private:
    StreamedPath path_;
};

std::string parsedAnswer(const std::string& document, const std::wstring& expression) {
    const xml::XmlDocument parsed{boost::string_view(document)};
    const auto element = parsed.elementRequest(expression);
    return element ? korvo::plugin::converter::utf16_to_utf8(element->getAttributeImpl(L"n").value_or(L"")) : "";
}

const std::vector<std::string> pathDocuments = {
    R"(<ns:r xmlns:ns="urn:r" xmlns="urn:d" n="0"><a n="1"><ns:b n="2"/><b n="3" Id="x"/></a><ns:b n="4" Id="y"/>)"
    R"(<c xmlns="" n="5"><b n="6" ns:Id="z"/><e n="7"><b n="8"/></e></c></ns:r>)",
    // The first declaration of a prefix in document order is the one XPath takes.
    R"(<a n="0"><c xmlns:p="urn:2" n="1"><p:b n="2"/></c><d xmlns:p="urn:1" n="3"><p:b n="4"/></d></a>)",
    R"(<ф:корень xmlns:ф="urn:ф" n="0"><ф:Подписи n="1"/><Данные xmlns="urn:ф" Id="подп" n="2"/></ф:корень>)",
};

const std::vector<std::wstring> streamedPaths = {
    L"/ns:r",
    L"/ns:r/a",
    L"//b",
    L"//ns:b",
    L"/ns:r/ns:b",
    L"//*[@Id='y']",
    L"//ns:b[@Id=\"y\"]",
    L"/*/a/*",
    L"//ns:*",
    L"/ns:r//b",
    L"//c/b",
    L"/ns:r/c/b",
    L"//*[@n='5']/b",
    L"//b[@ns:Id='z']",
    L"/a/c/p:b",
    L"//p:b",
    L"/ф:корень/ф:Подписи",
    L"//ф:*[@Id='подп']",
    L"/r",
    L"//e//b",
    L"//*",
    // The same paths however XPath lets them be written: the stream follows the one reader's tree.
    L"/ns:r/child::a",
    L"/ns:r / a",
    L"//*[ @Id = 'y' ]",
    L"//*['y' = @Id]",
    L"/descendant-or-self::node()/ns:b",
};

// Only a path that selects one element is answered as the document is read; where several match, XPath over the
// parsed document answers.
TEST(StreamedPath, SelectsWhatXPathOverTheParsedDocumentSelects) {
    int compared = 0;
    for (const std::string& document : pathDocuments) {
        for (const std::wstring& expression : streamedPaths) {
            const auto path = StreamedPath::parse(std::u16string(expression.begin(), expression.end()));
            ASSERT_TRUE(path) << korvo::plugin::converter::utf16_to_utf8(expression);
            std::string expected;
            try {
                expected = parsedAnswer(document, expression);
            } catch (const std::exception&) {
                continue;  // a prefix the document never declares: XPath's error, which the stream cannot decide
            }
            Matches matches(*path);
            std::istringstream in(document);
            xml::internal::readDocument(in, matches);
            const std::wstring selected(matches.result.begin(), matches.result.end());
            if (selected.find_first_of(L"?,") != std::wstring::npos) {
                continue;  // several, or decided by a declaration further on: left to XPath over the parsed document
            }
            EXPECT_EQ(korvo::plugin::converter::utf16_to_utf8(selected), expected)
                << document << "\n"
                << korvo::plugin::converter::utf16_to_utf8(expression);
            ++compared;
        }
    }
    EXPECT_GE(compared, 30);
}

TEST(StreamedPath, APrefixDeclaredOnlyFurtherOnLeavesTheElementUndecided) {
    const auto path = StreamedPath::parse(u"//p:b");
    ASSERT_TRUE(path);
    Matches matches(*path);
    std::istringstream in(R"(<a><q:b xmlns:q="urn:1" n="1"/><d xmlns:p="urn:1"/></a>)");
    xml::internal::readDocument(in, matches);
    EXPECT_EQ(matches.result, u"?");
}

TEST(StreamedPath, OtherExpressionsAreLeftToXPath) {
    for (const char16_t* expression :
         {u"", u"/", u"a/b", u".//b", u"//b[1]", u"/r/a[text()='x']", u"count(//b)", u"//b | //c", u"/r/descendant::a",
          u"/r/", u"//@Id", u"/r/a[@n=1]", u"//b[@n='1'][@m='2']", u"/1a", u"//*[@*='x']", u"//*[@Id='x' or @Id='y']",
          u"(/r)/a", u"/r/a[@n=$v]"}) {
        EXPECT_FALSE(StreamedPath::parse(expression)) << korvo::plugin::converter::utf16_to_utf8(
            std::wstring(expression, expression + std::char_traits<char16_t>::length(expression)));
    }
}

}  // namespace
