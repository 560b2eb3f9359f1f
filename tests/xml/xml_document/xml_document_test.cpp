/*
 * Checks an XML document wrapper built on Xerces from bytes in, through editing, to bytes out.
 * Input is parsed from in-memory bytes or a stream, wrong input is expected to surface as an
 * exception with a fixed code, and the resulting tree is queried, changed and written in UTF-8,
 * Windows-1251 or UTF-16. Written bytes are handed to xmllint as a second, independent reader, so
 * a mistake shared by the parser and the serialiser does not go unnoticed. The tests share no
 * state: each builds its own documents, and the helpers only convert or re-read bytes.
 */
#include "xml_document/xml_document.h"
#include "process/exception.h"
#include "process/xml_error.h"
#include "shared/converter.h"
#include "xml_tool.h"

#include "xml_printers.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/exception/get_error_info.hpp>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
namespace converter = korvo::plugin::converter;
using korvo::plugin::xml_test::runXmllintOn;
using xml::XmlDocument;
using Encoding = xml::XmlDocument::Encoding;

constexpr char soapNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

// UTF-16LE bytes of UTF-8 text.
std::string utf16le(const std::string& utf8) {
    // The result has no byte-order mark, so a case that needs one puts \xFF\xFE in front itself,
    // and the output checks can compare with it directly.
    return converter::utf8_to_ucs2le(utf8);
}

// A null pointer with length 10 and a valid pointer with length 0 both count as empty. The code
// 20001 sets this apart from malformed input, which gives 31006 in the parsing tests below.
TEST(XmlDocumentParse, EmptyInputIsAGeneralErrorBeforeAnyParsing) {
    const std::vector<std::function<void()>> empties = {
        [] { XmlDocument(std::vector<char>{}); },
        [] { XmlDocument{boost::string_view()}; },
        [] { XmlDocument(nullptr, 10); },
        [] { XmlDocument("<a/>", 0); },
        [] {
            std::istringstream stream;
            // The variable needs a name: XmlDocument(stream); as a statement would declare a new
            // variable called stream instead of parsing this one.
            XmlDocument document(stream);
        },
    };
    for (std::size_t i = 0; i < empties.size(); ++i) {
        try {
            empties[i]();
            ADD_FAILURE() << "case " << i << ": no error";
        } catch (const ex::ApplicationException& e) {
            EXPECT_EQ(e.code().value(), 20001) << "case " << i;
        }
    }
}

TEST(XmlDocumentParse, EveryInputFormGivesTheSameDocument) {
    const std::string bytes = "<?xml version=\"1.0\"?><a><б/></a>";
    // The prefix is 7 characters long, matching the ignore(7) below. A constructor that rewound
    // the stream would meet "ignored" before the declaration and fail to parse.
    std::istringstream stream("ignored" + bytes);
    stream.ignore(7);  // the stream is read from where it stands
    const std::vector<char> vector(bytes.begin(), bytes.end());
    for (const XmlDocument& document : {XmlDocument(stream), XmlDocument(boost::string_view(bytes)),
                                        XmlDocument(vector), XmlDocument(bytes.data(), bytes.size())}) {
        EXPECT_EQ(document.root().tagName(), L"a");
        EXPECT_EQ(document.root().firstChild().tagName(), L"б");
        // The declaration names no encoding, so UTF-8 is reported, and the Cyrillic tag name above
        // shows the bytes were decoded that way.
        EXPECT_EQ(document.getXmlEncoding(), Encoding::Utf8);
    }
    // The XML declaration itself is optional too.
    EXPECT_EQ(XmlDocument(boost::string_view("<e/>")).root().tagName(), L"e");
}

TEST(XmlDocumentParse, MalformedInputIsAParseErrorCarryingTheWholeReport) {
    try {
        XmlDocument(boost::string_view("<a><b></a>"));
        FAIL() << "no error";
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::DomParseError));
        // get_error_info returns a null pointer when no such value is attached to the exception,
        // hence the fatal assertion before the report is dereferenced.
        const std::string* report = boost::get_error_info<ex::Message_>(e);
        ASSERT_NE(report, nullptr);
        // rfind with start position 0 can match only at the beginning, which makes it a
        // starts-with test. The column is left open, while the line must be 1.
        EXPECT_EQ(report->rfind("Fatal at line 1, col ", 0), 0u) << *report;
        EXPECT_EQ(report->substr(report->size() - 2), "; ") << *report;
        // The last error joins the number, the category, the quoted description and the report
        // unchanged, so the full parser text is available without the exception object.
        EXPECT_EQ(std::string(ex::LastError().what()), "31006 Xml 'Ошибка при разборе DOM': " + *report);
        EXPECT_NE(std::string(e.what()).find(") Impl"), std::string::npos) << e.what();
    }
    // Each input breaks a different rule: text without a root, an unclosed tag, a mismatched end
    // tag, two roots, a repeated attribute and an undeclared prefix. The last one is refused only
    // if the parser handles namespaces.
    for (const char* bad : {"just text", "<a>", "<a></b>", "<a/><b/>", "<a x='1' x='2'/>", "<p:a/>"}) {
        try {
            XmlDocument(boost::string_view(bad));
            ADD_FAILURE() << bad << ": no error";
        } catch (const ex::XmlException& e) {
            EXPECT_EQ(e.code().value(), 31006) << bad;
        }
    }
}

// The declared encoding comes from the XML declaration and the read one from how the bytes were
// decoded. A name the table lacks, such as KOI8-R, is reported as UTF-8 in both, so that answer
// does not prove the input was UTF-8.
TEST(XmlDocumentParse, DeclaredAndReadEncodingsMapByTheNameTable) {
    struct Case {
        std::string bytes;
        Encoding declared;
        Encoding read;
    };
    // The lone byte \xC0 is a letter in Windows-1251 but not valid UTF-8, so the third case parses
    // only if the declared encoding is really applied.
    const std::vector<Case> cases = {
        {"<a/>", Encoding::Utf8, Encoding::Utf8},
        {"<?xml version='1.0'?><a/>", Encoding::Utf8, Encoding::Utf8},
        {"<?xml version='1.0' encoding='WINDOWS-1251'?><a>\xC0</a>", Encoding::Windows1251, Encoding::Windows1251},
        {"<?xml version='1.0' encoding='Cp1251'?><a/>", Encoding::Windows1251, Encoding::Windows1251},
        {"<?xml version='1.0' encoding='UTF8'?><a/>", Encoding::Utf8, Encoding::Utf8},
        {"<?xml version='1.0' encoding='KOI8-R'?><a/>", Encoding::Utf8, Encoding::Utf8},
        {"\xFF\xFE" + utf16le("<?xml version='1.0' encoding='UTF-16'?><a/>"), Encoding::Utf16, Encoding::Utf16},
        {"\xFF\xFE" + utf16le("<a/>"), Encoding::Utf8, Encoding::Utf8},  // read as UTF-16LE, outside the table
    };
    for (const Case& c : cases) {
        // The view takes its length from the string, which matters because UTF-16 text of ASCII
        // characters is full of zero bytes.
        const XmlDocument document{boost::string_view(c.bytes)};
        EXPECT_EQ(document.getXmlEncoding(), c.declared) << c.bytes;
        EXPECT_EQ(document.getInputEncoding(), c.read) << c.bytes;
    }
}

// With a null prefix the constructor drops the namespace it was given, and asking the root for its
// URI then throws instead of returning an empty string. Compare createElementNS, which keeps the
// namespace without a prefix.
TEST(XmlDocumentCreate, ARootInTheNamespaceOnlyWithAPrefix) {
    const XmlDocument envelope(L"Envelope", L"http://schemas.xmlsoap.org/soap/envelope/", L"soapenv");
    EXPECT_EQ(envelope.root().tagName(), L"soapenv:Envelope");
    EXPECT_EQ(envelope.root().namespaceUri(), L"http://schemas.xmlsoap.org/soap/envelope/");
    const XmlDocument plain(L"root", L"urn:ignored", nullptr);
    EXPECT_EQ(plain.root().tagName(), L"root");
    EXPECT_THROW(plain.root().namespaceUri(), std::logic_error);
    // The exact text is pinned: lower-case encoding name, standalone="no", a space before the
    // closing ?> and a self-closed empty root.
    EXPECT_EQ(plain.content<std::string>(Encoding::Utf8),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?><root/>");
}

// Copying is shallow, so an edit through either object is seen through the other. Code that needs
// an independent tree can't get one by copying the wrapper.
TEST(XmlDocumentEdit, CopiesShareOneDocument) {
    XmlDocument document{boost::string_view("<a/>")};
    XmlDocument copy = document;
    copy.root().createChild(L"b");
    document.root().setAttributeImpl(L"x", L"1");
    EXPECT_EQ(copy.root().firstChild().tagName(), L"b");
    EXPECT_EQ(copy.root().getAttributeImpl(L"x"), std::wstring(L"1"));
    // Both convert to the same Xerces pointer, which proves one shared tree and not two that
    // happen to match.
    EXPECT_EQ(static_cast<xercesc::DOMDocument*>(copy), static_cast<xercesc::DOMDocument*>(document));
}

TEST(XmlDocumentEdit, ElementsByNameRenameImportAndCreate) {
    XmlDocument document{boost::string_view(R"(<r xmlns:d="urn:d"><d:x/><y><d:x/></y><x/></r>)")};
    // The search covers all depths: one match is a child of the root, the other sits inside y.
    EXPECT_EQ(document.elementsByTagNameNS(L"urn:d", L"x").size(), 2u);
    EXPECT_TRUE(document.elementsByTagNameNS(L"x", L"urn:d").empty());  // namespace first
    // This lookup compares the name as written, prefix included, so "d:x" finds two elements and
    // "x" only the unprefixed one.
    EXPECT_EQ(document.elementsByTagName(L"d:x").size(), 2u);
    EXPECT_EQ(document.elementsByTagName(L"x").size(), 1u);

    // Here the local name comes first and the namespace second, the reverse of
    // elementsByTagNameNS. The "*" accepts any namespace, including none, which is what y has.
    xml::XmlElement y = document.root().firstChild(L"y", L"*");
    // DOM allows a rename to replace the node with a new one, so the checks go on with the
    // returned element and not with y.
    const auto renamed = document.renameElement(y, L"urn:d", L"d:z");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->tagName(), L"d:z");
    EXPECT_EQ(document.elementsByTagNameNS(L"urn:d", L"z").size(), 1u);

    XmlDocument other{boost::string_view("<o><п>текст</п></o>")};
    xml::XmlElement source = other.root().firstChild();
    // Importing makes a copy owned by this document, and true brings the descendants along, here
    // the text. The copy has no parent until it is appended; appending source directly would mix
    // nodes of two documents, which DOM refuses.
    const auto imported = document.importNode(source, true);
    ASSERT_TRUE(imported);
    EXPECT_FALSE(imported->getParentNode());
    document.root().appendChild(*imported);
    EXPECT_EQ(document.root().lastChild().valueImpl(), L"текст");

    xml::XmlElement ns = document.createElementNS(L"w", L"urn:w", L"p");
    // A null prefix gives an unprefixed tag name, yet the element still belongs to urn:w.
    xml::XmlElement unprefixed = document.createElementNS(L"w", L"urn:w", nullptr);
    EXPECT_EQ(ns.tagName(), L"p:w");
    EXPECT_EQ(unprefixed.tagName(), L"w");
    EXPECT_EQ(unprefixed.namespaceUri(), L"urn:w");
}

// The Cyrillic document every encoding case writes, read back by xmllint in UTF-8.
constexpr char cyrillicDocument[] =
    R"(<Документ xmlns:п="urn:p" п:атрибут="значение &amp; ещё"><п:Элемент>Иванов Иван Иванович</п:Элемент></Документ>)";

// A non-zero exit is recorded as a failure but does not stop the test, so the caller still gets
// whatever xmllint printed.
std::string utf8View(const std::string& bytes) {
    const auto run = runXmllintOn(bytes, {"--encode", "UTF-8"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    return run.output;
}

TEST(XmlDocumentContent, EachEncodingWritesWhatXmllintReadsBackWithCyrillicTexts) {
    const XmlDocument document{boost::string_view(cyrillicDocument)};
    struct Case {
        Encoding encoding;
        const char* declaration;
        std::string elementBytes;
    };
    // The expected bytes are in the target encoding: the six letters of "Иванов" take 12 bytes in
    // UTF-8, 6 in Windows-1251 and 12 in UTF-16. The UTF-16 row leaves its declaration empty
    // because that branch below checks it separately.
    const std::vector<Case> cases = {
        {Encoding::Utf8, "encoding=\"utf-8\"", "Иванов"},
        {Encoding::Windows1251, "encoding=\"windows-1251\"", converter::utf8_to_cp1251("Иванов")},
        {Encoding::Utf16, "", utf16le("Иванов")},
    };
    for (const Case& c : cases) {
        const std::string bytes = document.content<std::string>(c.encoding);
        EXPECT_NE(bytes.find(c.elementBytes), std::string::npos) << static_cast<int>(c.encoding);
        if (c.encoding == Encoding::Utf16) {
            // Four bytes are two UTF-16 units, so a leading byte-order mark would shift the text
            // and break this match.
            EXPECT_EQ(bytes.substr(0, 4), utf16le("<?"));  // no byte-order mark
            EXPECT_NE(bytes.find(utf16le("encoding=\"utf-16\"")), std::string::npos);
        } else {
            EXPECT_EQ(bytes.rfind(std::string("<?xml version=\"1.0\" ") + c.declaration, 0), 0u) << bytes;
        }
        const std::string text = utf8View(bytes);
        EXPECT_NE(text.find(R"(п:атрибут="значение &amp; ещё")"), std::string::npos) << text;
        EXPECT_NE(text.find("<п:Элемент>Иванов Иван Иванович</п:Элемент>"), std::string::npos) << text;
        // The container type must affect only how the bytes are held, not what they are.
        EXPECT_EQ(document.content<std::vector<char>>(c.encoding), std::vector<char>(bytes.begin(), bytes.end()));
    }
}

TEST(XmlDocumentContent, TheDeclaredEncodingOfAnInputIsKeptOnOutput) {
    for (const std::string& input :
         {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + converter::utf8_to_cp1251(cyrillicDocument),
          std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + cyrillicDocument,
          "\xFF\xFE" + utf16le(std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + cyrillicDocument)}) {
        const XmlDocument document{boost::string_view(input)};
        const std::string output = document.content<std::string>(document.getXmlEncoding());
        // Parsing the output again must report the same encoding. For UTF-16 this also shows that
        // output without a byte-order mark can be read back.
        EXPECT_EQ(XmlDocument(boost::string_view(output)).getXmlEncoding(), document.getXmlEncoding());
        // Canonical XML drops the declaration and is always UTF-8, so input and output can be
        // compared even where the spelling of the encoding name differs.
        const auto ours = runXmllintOn(output, {"--c14n"});
        EXPECT_EQ(ours.exitCode, 0) << ours.errors;
        EXPECT_EQ(ours.output, runXmllintOn(input, {"--c14n"}).output);
    }
}

TEST(XmlDocumentContent, PrettyPrintIndentsAndXmllintAgreesOnTheContent) {
    const XmlDocument document{boost::string_view("<a><b><c>т</c></b></a>")};
    const std::string flat = document.content<std::string>(Encoding::Utf8, false);
    const std::string pretty = document.content<std::string>(Encoding::Utf8, true);
    EXPECT_EQ(flat.find("\n  <b>"), std::string::npos);
    EXPECT_NE(pretty.find("\n  <b>\n    <c>т</c>"), std::string::npos) << pretty;
    // Indentation adds whitespace-only text nodes; --noblanks removes them, after which both forms
    // must print identically.
    EXPECT_EQ(runXmllintOn(pretty, {"--noblanks"}).output, runXmllintOn(flat, {"--noblanks"}).output);
}

TEST(XmlDocumentContent, ADocumentTheEncodingCannotHoldWholeIsASerialisationErrorNeverAShorterOne) {
    // Text can fall back to character references; a name cannot.
    const XmlDocument text{boost::string_view("<a>Иванов 中文</a>")};
    // Windows-1251 has no 中文, so the two characters go out as numeric references, which xmllint
    // turns back into the characters.
    const std::string written = text.content<std::string>(Encoding::Windows1251);
    EXPECT_NE(utf8View(written).find("<a>Иванов 中文</a>"), std::string::npos) << written;

    // Element names, attribute names and namespace prefixes: written as character references they would not read
    // back as names; nor would a character in a CDATA section, a comment or an instruction. Beside a character beyond
    // the 16-bit plane in text, a name, comment or CDATA section that holds another the code page lacks.
    for (const char* bytes : {"<a><Иванов/><中文>x</中文><b/></a>", "<a><b 中文=\"1\"/></a>", "<a xmlns:中=\"urn:x\"/>",
                              "<a><![CDATA[\xF0\x9F\x98\x80]]></a>", "<a><!--\xF0\x9F\x98\x80--></a>",
                              "<a><?pi \xF0\x9F\x98\x80?></a>", "<a>\xF0\x9F\x98\x80<中/></a>",
                              "<a>\xF0\x9F\x98\x80<!--中--></a>", "<a b=\"\xF0\x9F\x98\x80\"><![CDATA[中]]></a>"}) {
        const XmlDocument name{boost::string_view(bytes)};
        // Both container types are tried, one of them pretty printed, since each path must throw
        // instead of returning what was written before the unsupported character.
        for (const auto& write : std::vector<std::function<void()>>{
                 [&] { name.content<std::string>(Encoding::Windows1251); },
                 [&] { name.content<std::vector<char>>(Encoding::Windows1251, true); }}) {
            try {
                write();
                ADD_FAILURE() << "a partial document was returned for " << bytes;
            } catch (const ex::XmlException& e) {
                EXPECT_EQ(e.code(), std::error_code(xml::XmlError::DomSerializationError));
                EXPECT_NE(std::string(e.what()).find(") content<"), std::string::npos) << e.what();
            }
        }
        // UTF-8 holds them all.
        const std::string utf8 = name.content<std::string>(Encoding::Utf8);
        // A zero exit means the output is well-formed, so the failure above comes from the chosen
        // encoding and not from the document.
        EXPECT_EQ(runXmllintOn(utf8, {}).exitCode, 0) << utf8;
    }
    // Names that Windows-1251 holds are written in it.
    const XmlDocument cyrillic{boost::string_view("<a Имя=\"1\"><п:b xmlns:п=\"urn:x\"/></a>")};
    const std::string written1251 = cyrillic.content<std::string>(Encoding::Windows1251);
    EXPECT_NE(utf8View(written1251).find("<a Имя=\"1\"><п:b xmlns:п=\"urn:x\"/></a>"), std::string::npos)
        << written1251;
}

// Xerces' serialiser writes a character beyond the 16-bit plane in windows-1251 as a reference to its second
// surrogate alone, which no parser reads. In text and values it is one reference to the character, as the streamed
// road writes it; everything else is written byte for byte as the serialiser writes it, pretty printed or not.
TEST(XmlDocumentContent, ACharacterBeyondTheBasicPlaneIsOneReferenceInWindows1251) {
    // These four bytes are U+1F600. In 16-bit units it is the surrogate pair D83D DE00, and
    // neither half is a legal XML character on its own.
    const std::string face = "\xF0\x9F\x98\x80";
    for (const std::string& shape :
         {std::string("<a>@</a>"), std::string("<a b=\"@ &amp; 中\">Иванов @ 中文 &lt;&#xD;</a>"),
          std::string("<!--до--><a xmlns:п=\"urn:p\" п:b=\"@\"><п:c>@@</п:c><?pi Иванов?><![CDATA[<Иванов>]]>\n"
                      "<d>@</d></a>")}) {
        for (const bool pretty : {false, true}) {
            SCOPED_TRACE(shape + (pretty ? ", pretty" : ""));
            const XmlDocument withFace{boost::string_view(boost::algorithm::replace_all_copy(shape, "@", face))};
            // The "^" is plain ASCII that the serialiser copies unchanged and that appears in no
            // shape, so its output shows where the character belongs. For "<a>@</a>" the expected
            // body is "<a>^</a>" with the mark swapped, giving "<a>&#x1F600;</a>"; "@@" must give
            // two whole references in a row.
            const XmlDocument withMark{boost::string_view(boost::algorithm::replace_all_copy(shape, "@", "^"))};
            const std::string written = withFace.content<std::string>(Encoding::Windows1251, pretty);
            EXPECT_EQ(written, boost::algorithm::replace_all_copy(
                                   withMark.content<std::string>(Encoding::Windows1251, pretty), "^", "&#x1F600;"));
            // It reads back, by libxml2, as the document.
            EXPECT_EQ(utf8View(written), utf8View(withFace.content<std::string>(Encoding::Utf8, pretty)));
            EXPECT_EQ(withFace.content<std::vector<char>>(Encoding::Windows1251, pretty),
                      std::vector<char>(written.begin(), written.end()));
        }
    }
}

TEST(XmlDocumentContent, AParsedDocumentRoundTripsThroughXmllint) {
    const std::string input =
        std::string("<s:Envelope xmlns:s=\"") + soapNamespace +
        "\"><s:Body><d a=\"1&amp;2\">&lt;x&gt; <!-- c --><![CDATA[<y>]]></d></s:Body></s:Envelope>";
    const std::string output = XmlDocument(boost::string_view(input)).content<std::string>(Encoding::Utf8);
    // Canonical form replaces CDATA sections with escaped text, so this comparison is about
    // content, whichever way the characters were written.
    const auto ours = runXmllintOn(output, {"--c14n"});
    const auto theirs = runXmllintOn(input, {"--c14n"});
    EXPECT_EQ(ours.exitCode, 0) << ours.errors;
    EXPECT_EQ(ours.output, theirs.output);
}

}  // namespace
