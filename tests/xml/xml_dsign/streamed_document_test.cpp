// Documents read as a stream, never built as a DOM: their exclusive canonical form judged by xmllint, and the
// document as signing writes it compared with Xerces' serialiser of the canonical form parsed again, in each output
// encoding; failures as those of a parse.
#include "stream/streamed_document.h"

#include "xml_dsign/xml_canonicalization.h"
#include "xml_dsign/xsec_canon_smev.h"

#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/xml_document.h"
#include "xml_tool.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/exception/get_error_info.hpp>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using korvo::plugin::xml_test::runXmllintOn;
using xml::XmlDocument;
using xml::internal::StreamedDocument;
using xml::internal::StreamedPath;

StreamedDocument streamed(const std::string& bytes) {
    std::istringstream in(bytes);
    return StreamedDocument::read(in);
}

// The UTF-8 text (ASCII and Cyrillic) in the encoding, its XML declaration naming that encoding.
std::string inEncoding(const std::string& utf8, XmlDocument::Encoding encoding) {
    std::string text = utf8;
    if (text.rfind("<?xml ", 0) == 0) {
        text.erase(0, text.find("?>") + 2);
    }
    const char* name = encoding == XmlDocument::Encoding::Windows1251 ? "windows-1251"
                       : encoding == XmlDocument::Encoding::Utf16     ? "UTF-16"
                                                                      : "UTF-8";
    text = std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?>" + text;
    if (encoding == XmlDocument::Encoding::Utf8) {
        return text;
    }
    std::string out = encoding == XmlDocument::Encoding::Utf16 ? "\xFF\xFE" : "";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto point = static_cast<unsigned>(static_cast<unsigned char>(text[i]));
        if (point >= 0x80) {
            point = ((point & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
        }
        if (encoding == XmlDocument::Encoding::Utf16) {
            out += static_cast<char>(point & 0xFF);
            out += static_cast<char>(point >> 8);
        } else {
            out += point < 0x80     ? static_cast<char>(point)
                   : point == 0x401 ? '\xA8'
                   : point == 0x451 ? '\xB8'
                                    : static_cast<char>(point - 0x350);
        }
    }
    return out;
}

// Documents where canonical forms and serialisers go wrong; "§" marks where a comment goes (xmllint keeps comments,
// signing never does). Every document element has content: the written form leaves room in it for a signature.
const std::vector<std::string> trickyDocuments = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n§<?keep this?>\n"
    "<п:Реестр xmlns:п=\"urn:korvo:payments\" xmlns=\"urn:default\" xmlns:unused=\"urn:unused\" версия=\"1\">\n"
    "  §<п:Платёж Id=\"r1\" валюта=\"RUB\" п:вид=\"срочный\">§<п:Получатель>Иванов Иван Иванович</п:Получатель>\n"
    "  <Сумма>100.45</Сумма><Назначение>Оплата &amp; пени &lt;тест&gt; &#13;§</Назначение><пусто/></п:Платёж>\n"
    "</п:Реестр>\n§<?after the end?>§\n",
    // Values that need escaping, in text and attributes; an attribute that only looks like a declaration.
    "<a xmlns=\"urn:a\" z=\"&lt;&amp;&quot;&#9;&#10;&#13;>'\" xmlnsx=\"content\" a=\"  spaced  \">"
    "x &gt; y &amp;&amp; z &lt; w]]&gt;&#13;&#10;\"'<![CDATA[<cdata> & ]]>§</a>",
    // Prefixes against namespace order; xml:lang; one local name in two namespaces.
    "<r xmlns:z=\"urn:a\" xmlns:a=\"urn:z\" a:k=\"1\" z:k=\"2\" k=\"3\" xml:lang=\"ru\"><z:e a:m=\"\" "
    "xml:space=\"preserve\">"
    "<a:f/></z:e></r>",
    // The default namespace undeclared, declared again, and the same prefix bound to another namespace below.
    "<a xmlns=\"urn:a\" xmlns:p=\"urn:p1\"><b xmlns=\"\"><c xmlns=\"urn:a\"><p:d/></c><d xmlns:p=\"urn:p2\">"
    "<p:e p:k=\"v\"/><e xmlns=\"\"/></d></b><p:f xmlns:p=\"urn:p1\"/></a>",
    // Instructions before, inside and after; a DOCTYPE with an external identifier, which is skipped; white space
    // outside the document element.
    "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n<?first?>\n§\n<r>§<?inside  with   data ?>"
    "<e></e><f>  </f></r>\n<?last data?>\n",
    // Characters beyond the Basic Multilingual Plane, a line separator and non-breaking spaces.
    "<r xmlns=\"urn:r\" v=\"&#x1F600; &#x2028;\">&#x1F600;&#xA0;&#x2028; текст</r>",
    // Elements in no namespace beside prefixed ones at several depths.
    "<root>текст<child xmlns:x=\"urn:x\"><x:leaf x:attr=\"знач\"/>§</child><?pi inside?><x:y xmlns:x=\"urn:y\"/>"
    "</root>",
};

TEST(StreamedDocument, InEveryEncodingTheCanonicalFormIsXmllintsAndTheWrittenOneTheSerialisers) {
    for (const std::string& text : trickyDocuments) {
        const std::string withComments = boost::algorithm::replace_all_copy(text, "§", "<!-- comment -->");
        const std::string withoutComments = boost::algorithm::replace_all_copy(text, "§", "");
        for (const XmlDocument::Encoding encoding :
             {XmlDocument::Encoding::Utf8, XmlDocument::Encoding::Windows1251, XmlDocument::Encoding::Utf16}) {
            const StreamedDocument document = streamed(inEncoding(withComments, encoding));
            EXPECT_EQ(document.encoding, encoding);
            const auto judged = runXmllintOn(inEncoding(withoutComments, encoding), {"--exc-c14n"});
            ASSERT_EQ(judged.exitCode, 0) << judged.errors;
            EXPECT_EQ(document.canonical, judged.output) << text;
            const XmlDocument parsedAgain{boost::string_view(document.canonical)};
            EXPECT_EQ(document.written + document.tail, parsedAgain.content<std::string>(encoding)) << text;
        }
    }
    EXPECT_EQ(streamed("<r/>").encoding, XmlDocument::Encoding::Utf8);
    EXPECT_EQ(streamed("<?xml version=\"1.0\" encoding=\"KOI8-R\"?><r/>").encoding, XmlDocument::Encoding::Utf8);
}

// Namespaces declared, redeclared and undeclared at random, under a root in no namespace and under one in a
// default namespace (which the serialiser, looking past an empty declaration, declares again on elements in none).
TEST(StreamedDocument, RandomNamespaceTreesGiveXmllintsFormAndTheSerialisersBytes) {
    std::mt19937 random(20241215);
    for (int round = 0; round < 6; ++round) {
        std::string text = korvo::plugin::xml_test::randomNamespaceTrees(random, 60);
        if (round % 2 == 1) {
            text.replace(0, 7, "<trees xmlns=\"urn:top\">");
        }
        const StreamedDocument document = streamed(text);
        const auto judged = runXmllintOn(text, {"--exc-c14n"});
        ASSERT_EQ(judged.exitCode, 0) << judged.errors;
        EXPECT_EQ(document.canonical, judged.output) << text;
        const XmlDocument parsedAgain{boost::string_view(document.canonical)};
        EXPECT_EQ(document.written + document.tail, parsedAgain.content<std::string>(XmlDocument::Encoding::Utf8))
            << document.canonical;
    }
}

// Xerces' serialiser writes a character beyond the BMP that windows-1251 lacks as a reference to its second
// surrogate alone, which no parser reads: the signed document would not even parse. One reference to the character.
TEST(StreamedDocument, ACharacterWindows1251LacksIsOneReferenceThatReadsBack) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r a=\"&#x1F600; &#x2713;\">&#x1F600;&#x2713;</r>";
    const StreamedDocument document = streamed(text);
    const std::string written = document.written + document.tail;
    EXPECT_NE(written.find("a=\"&#x1F600; &#x2713;\">&#x1F600;&#x2713;</r>"), std::string::npos) << written;
    const auto judged = runXmllintOn(written, {"--exc-c14n"});
    ASSERT_EQ(judged.exitCode, 0) << judged.errors;
    EXPECT_EQ(judged.output, document.canonical);
}

std::string readFailure(const std::string& bytes, const std::function<void()>& read) {
    try {
        read();
        return "read: " + bytes.substr(0, 40);
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::DomParseError));
        const std::string* report = boost::get_error_info<ex::Message_>(e);
        return report != nullptr ? *report : std::string();
    } catch (const ex::ApplicationException& e) {
        return "application " + std::to_string(e.code().value());
    }
}

TEST(StreamedDocument, FailsAsAParseOfTheDocumentFails) {
    for (const std::string& bytes :
         {std::string("<a><b></a>"), std::string("<a>"), std::string("text"), std::string("<a/><b/>"), std::string(),
          std::string("<?xml version=\"1.0\"?>"), std::string("<a xmlns:p=\"urn:p\"><p:b><q:c/></p:b></a>")}) {
        const std::string ours = readFailure(bytes, [&] { streamed(bytes); });
        const std::string parsed = readFailure(bytes, [&] { XmlDocument{boost::string_view(bytes)}; });
        EXPECT_EQ(ours, parsed) << bytes;
        EXPECT_FALSE(ours.empty()) << bytes;
    }
    std::string nested;
    for (int i = 0; i < 513; ++i) {
        nested += "<e>";
    }
    EXPECT_NE(readFailure(nested, [&] { streamed(nested); }).find("512"), std::string::npos);
    std::string declarations = "<r";
    for (int i = 0; i < 1025; ++i) {
        declarations += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    }
    declarations += "/>";
    EXPECT_NE(readFailure(declarations, [&] { streamed(declarations); }).find("1024"), std::string::npos);
}

// What signing one element (exclusive canonicalisation, then the SMEV transform) digests when the document is
// parsed: the SMEV form of the element's exclusive canonical form parsed again.
std::string smevOfElement(const std::string& document, const std::wstring& xpath) {
    XmlDocument parsed{boost::string_view(document)};
    auto element = parsed.elementRequest(xpath);
    std::ostringstream exclusive;
    xml::canonicalizeXml(parsed, *element, exclusive, false, true);
    XmlDocument again{boost::string_view(exclusive.str())};
    xml::XSECCanonSMEV canonicalizer(again);
    std::string bytes;
    unsigned char piece[4096];
    while (const XMLSize_t count = canonicalizer.outputBuffer(piece, sizeof piece)) {
        bytes.append(reinterpret_cast<const char*>(piece), count);
    }
    return bytes;
}

std::optional<StreamedPath> pathOf(const char16_t* expression) {
    return expression == nullptr ? std::nullopt : StreamedPath::parse(expression);
}

// The document read for signing one element, the one with the Id or the one the XPath selects, into the receiver.
StreamedDocument readForElement(const std::string& bytes, const char16_t* id, const char16_t* element,
                                const char16_t* receiver) {
    xml::internal::ElementToSign plan;
    plan.idName = u"Id";
    plan.id = id == nullptr ? u"" : id;
    plan.element = pathOf(element);
    plan.receiver = pathOf(receiver);
    std::istringstream in(bytes);
    return StreamedDocument::read(in, plan);
}

// Elements of a SMEV message: comments splitting text, blank text, CDATA, instructions, attributes in namespaces and
// an Id in one, namespaces declared above the element and again inside it.
const std::string message =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ns:M xmlns:ns=\"urn:m\" xmlns=\"urn:d\" xmlns:x=\"urn:x\">\n"
    "  <D Id=\"signed\" a=\"1\" x:b=\"&lt;2&gt;\">\n    <x:p>текст<!-- c -->продолжение<![CDATA[ & ]]></x:p>\n"
    "    <e/> <?pi data?>\n    <f xmlns=\"urn:f\" xmlns:y=\"urn:y\" y:z=\"&#9;\">  <g>\n</g></f>\n  </D>\n"
    "  <A><b Id=\"twice\"/><b x:Id=\"twice\"/></A><ns:S/><ns:S2/>\n</ns:M>\n";

TEST(StreamedDocument, OneElementIsReadAsTheParsedDocumentSignsIt) {
    struct Row {
        const char* name;
        const char16_t* id;
        const char16_t* element;
        const char16_t* receiver;
        const wchar_t* elementXPath;  // the same element for the parsed document
        const char* written;          // what comes right after the place of the signature
    };
    for (const Row& row :
         {Row{"by Id, into the document element", u"signed", nullptr, nullptr, L"//*[@Id='signed']", "</ns:M>"},
          Row{"by Id, into an empty element", u"signed", nullptr, u"/ns:M/ns:S", L"//*[@Id='signed']", "</ns:S>"},
          Row{"by XPath", nullptr, u"//*[@a='1']", u"//ns:S2", L"//*[@a='1']", "</ns:S2>"}}) {
        SCOPED_TRACE(row.name);
        const StreamedDocument document = readForElement(message, row.id, row.element, row.receiver);
        ASSERT_TRUE(document.element);
        const xml::internal::SignedElement& element = *document.element;
        EXPECT_TRUE(element.streamCanTell);
        EXPECT_TRUE(element.found);
        EXPECT_EQ(element.id, u"signed");
        EXPECT_EQ(element.carriers, 1u);
        EXPECT_FALSE(element.receiverInside);
        EXPECT_FALSE(element.smevRefused);
        std::string withDefault = message;
        withDefault.replace(withDefault.find("<ns:M "), 6, "<ns:M xmlns:d=\"urn:d\" ");
        EXPECT_EQ(element.smev, smevOfElement(withDefault, row.elementXPath));
        EXPECT_EQ(element.startTag, "<D xmlns=\"urn:d\" xmlns:x=\"urn:x\" Id=\"signed\" a=\"1\" x:b=\"&lt;2>\">");
        ASSERT_TRUE(element.insertAt);
        const std::string written = document.written + document.tail;
        EXPECT_EQ(written.compare(*element.insertAt, std::strlen(row.written), row.written), 0)
            << written.substr(*element.insertAt, 40);
        // The written form is the serialiser's, except that the receiver is never an empty-element tag.
        std::string expected =
            XmlDocument{
                boost::string_view(
                    xml::internal::StreamedDocument::read(*std::make_unique<std::istringstream>(message)).canonical)}
                .content<std::string>(XmlDocument::Encoding::Utf8);
        if (row.receiver != nullptr) {
            const std::string name = row.written + 2;
            const std::string empty = "<" + name.substr(0, name.size() - 1) + "/>";
            expected.replace(expected.find(empty), empty.size(), "<" + name + "</" + name);
        }
        EXPECT_EQ(written, expected);
    }
}

TEST(StreamedDocument, OneElementTheStreamCannotTellIsLeftToTheParsedDocument) {
    struct Row {
        const char* name;
        const char16_t* id;
        const char16_t* element;
        const char16_t* receiver;
        bool streamCanTell;
        bool found;
        std::size_t carriers;
        bool inside;
    };
    for (const Row& row : {
             Row{"an XPath selecting two elements", nullptr, u"/ns:M/*/*", nullptr, false, true, 0, false},
             Row{"a receiver selected more than once (the signed element first)", u"signed", nullptr, u"/ns:M/*", false,
                 true, 1, true},
             Row{"an element without the Id", nullptr, u"/ns:M/ns:S", nullptr, false, true, 0, false},
             Row{"an Id two elements carry", u"twice", nullptr, nullptr, true, true, 2, false},
             Row{"no element with the Id", u"none", nullptr, nullptr, true, false, 0, false},
             Row{"the receiver inside the element", u"signed", nullptr, u"//x:p", true, true, 1, true},
         }) {
        SCOPED_TRACE(row.name);
        const auto element = *readForElement(message, row.id, row.element, row.receiver).element;
        EXPECT_EQ(element.streamCanTell, row.streamCanTell);
        EXPECT_EQ(element.found, row.found);
        EXPECT_EQ(element.carriers, row.carriers);
        EXPECT_EQ(element.receiverInside, row.inside);
    }
    // The SMEV form has no element in no namespace.
    EXPECT_TRUE(readForElement("<r xmlns=\"urn:r\"><e Id=\"n\"><f xmlns=\"\"/></e></r>", u"n", nullptr, nullptr)
                    .element->smevRefused);
}

}  // namespace
