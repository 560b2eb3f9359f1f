// The bounds on XML from requests: an XPath too long or nested too deeply is refused before it is parsed; a
// document nested too deeply, with too many namespace declarations in scope or too many attributes on one element,
// with too long a name, or whose DOCTYPE other readers would read otherwise, before the parser builds it, in whatever
// encoding it comes; and shapes at the bounds are answered within seconds.
#include "xml_tool.h"

#include "process/exception.h"
#include "process/xml_error.h"
#include "shared/converter.h"
#include "xml_document/document_reader.h"
#include "xml_document/xml_document.h"
#include "xml_document/xpath_bounds.h"

#include <testsupport/bounded_run.h>
#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Named: the suites of one executable are compiled together.
namespace korvo::plugin::xml_bounds_test {
namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using testsupport::repeat;
using xml::XmlDocument;

// `levels` elements a, each inside the one before, in the namespace urn:a.
std::string nested(std::size_t levels, const std::string& inside = {}) {
    return "<a xmlns=\"urn:a\">" + repeat("<a>", levels - 1) + inside + repeat("</a>", levels);
}

// ` xmlns:pN="urn:N"` for N from `first` on.
std::string declarations(std::size_t count, std::size_t first = 0) {
    std::string text;
    for (std::size_t i = first; i < first + count; ++i) {
        text += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    }
    return text;
}

// ` aN=""` for N from 0, or `prefix:aN` when a prefix is given.
std::string attributes(std::size_t count, const std::string& prefix = {}) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += " " + (prefix.empty() ? "" : prefix + ":") + "a" + std::to_string(i) + "=\"\"";
    }
    return text;
}

double secondsOf(const std::function<void()>& work) {
    return korvo::plugin::testsupport::cpuSecondsOf(work);
}

// The reason the XPath was refused with 31009, or "selected" or "selected nothing".
std::string xpathOutcome(const XmlDocument& document, const std::wstring& xpath) {
    try {
        return document.elementRequest(xpath) ? "selected" : "selected nothing";
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::XPathError));
        const std::string* reason = boost::get_error_info<ex::Message_>(e);
        return reason != nullptr ? *reason : "31009 without a reason";
    }
}

// The report of a document refused with 31006, or "parsed".
std::string parseOutcome(const std::string& bytes) {
    try {
        XmlDocument document{boost::string_view(bytes)};
        return "parsed";
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::DomParseError));
        const std::string* report = boost::get_error_info<ex::Message_>(e);
        return report != nullptr ? *report : "31006 without a report";
    }
}

// The report of a document the streaming reader refused with 31006, or "read".
std::string streamOutcome(const std::string& bytes) {
    struct Nothing : xml::internal::DocumentEvents {
        void declaration(XmlDocument::Encoding) override {}
        void startElement(const XMLCh*, const XMLCh*, const XMLCh*, const xercesc::Attributes&) override {}
        void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override {}
        void characters(const XMLCh*, std::size_t) override {}
        void processingInstruction(const XMLCh*, const XMLCh*) override {}
    } nothing;
    std::istringstream input(bytes);
    try {
        xml::internal::readDocument(input, nothing);
        return "read";
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::DomParseError));
        const std::string* report = boost::get_error_info<ex::Message_>(e);
        return report != nullptr ? *report : "31006 without a report";
    }
}

// What the parser itself, set up as ours but without the check before it, takes the element with Id "x" to be: its
// text, "|" and its attribute Extra.
std::string scannersReading(const std::string& bytes) {
    xercesc::XercesDOMParser parser;
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(true);
    parser.setLoadExternalDTD(false);
    parser.useScanner(xercesc::XMLUni::fgWFXMLScanner);
    const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), u"");
    parser.parse(source);
    xercesc::DOMDocument* document = parser.getDocument();
    if (parser.getErrorCount() != 0 || document == nullptr) {
        return "not well-formed";
    }
    const xercesc::DOMNodeList* elements = document->getElementsByTagNameNS(u"*", u"*");
    for (XMLSize_t i = 0; i < elements->getLength(); ++i) {
        const auto* element = static_cast<const xercesc::DOMElement*>(elements->item(i));
        if (std::u16string_view(element->getAttribute(u"Id")) == u"x") {
            const auto narrow = [](const XMLCh* text) {
                std::string out;
                for (; *text != 0; ++text) {
                    out += static_cast<char>(*text);
                }
                return out;
            };
            return narrow(element->getTextContent()) + "|" + narrow(element->getAttribute(u"Extra"));
        }
    }
    return "none";
}

TEST(XPathBounds, LongOrDeepExpressionsAreRefusedBeforeTheyAreParsed) {
    const XmlDocument document{boost::string_view("<r><a/></r>")};
    const std::string tooDeep = "XPath nested deeper than 64";
    const std::string tooLong = "XPath longer than 4096 characters";
    struct Row {
        const char* name;
        std::wstring xpath;
        std::string reason;
    };
    const Row rows[] = {
        // The attack's shapes: each overflowed the thread's stack or held it for minutes.
        {"200,000 nested parentheses", repeat(L"(", 200000) + L"/r" + repeat(L")", 200000), tooLong},
        {"100,000 nested not()", L"/r[" + repeat(L"not(", 100000) + L"true()" + repeat(L")", 100000) + L"]", tooLong},
        {"50,000 unary minus signs", repeat(L"-", 50000) + L"1", tooLong},
        {"4,097 characters", L"/r" + std::wstring(4095, L' '), tooLong},
        // One level beyond, in each kind of level and mixed.
        {"65 parentheses", repeat(L"(", 65) + L"/r" + repeat(L")", 65), tooDeep},
        {"65 function calls", L"/r[" + repeat(L"not(", 63) + L"true()" + repeat(L")", 63) + L"]", tooDeep},
        {"65 brackets", repeat(L"/r[", 65) + L"1" + repeat(L"]", 65), tooDeep},
        {"65 unary minus signs", repeat(L"-", 65) + L"1", tooDeep},
        {"minus signs and parentheses", repeat(L"-(", 33) + L"1" + repeat(L")", 33), tooDeep},
        {"unary minus signs after an operator", L"1 -" + repeat(L"-", 65) + L"1", tooDeep},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(xpathOutcome(document, row.xpath), row.reason);
    }
}

// The check a request makes before it reads its document is the evaluator's own reader: what the evaluation would
// refuse as no XPath 1.0, the check refuses, with the same reason; what it takes, the check takes.
TEST(XPathBounds, TheCheckReadsTheExpressionAsTheEvaluatorDoes) {
    const XmlDocument document{boost::string_view("<r><a/></r>")};
    for (const std::wstring& xpath :
         {std::wstring(L"//*["), std::wstring(L"//*[unknown()]"), std::wstring(L"//*[@a = $v]"),
          std::wstring(L"count(//*"), std::wstring(L"//a/@"), std::wstring(L"1[1]")}) {
        SCOPED_TRACE(korvo::plugin::converter::utf16_to_utf8(xpath));
        std::string checked = "accepted";
        try {
            xml::checkXPath(xpath);
        } catch (const ex::XmlException& e) {
            EXPECT_EQ(e.code(), std::error_code(xml::XmlError::XPathError));
            const std::string* reason = boost::get_error_info<ex::Message_>(e);
            checked = reason != nullptr ? *reason : "31009 without a reason";
        }
        EXPECT_EQ(checked, xpathOutcome(document, xpath));
    }
    EXPECT_NO_THROW(xml::checkXPath(L"//*[ancestor::r and contains(@Id, 'x')]/following-sibling::*[1]"));
}

TEST(XPathBounds, ExpressionsWithinTheBoundsAreEvaluated) {
    const XmlDocument document{boost::string_view("<r x-y=\"1\"><a/></r>")};
    struct Row {
        const char* name;
        std::wstring xpath;
        const char* outcome;
    };
    const Row rows[] = {
        {"64 parentheses", repeat(L"(", 64) + L"/r/a" + repeat(L")", 64), "selected"},
        {"a bracket and 63 function calls", L"/r/a[" + repeat(L"not(", 62) + L"true()" + repeat(L")", 62) + L"]",
         "selected"},
        // Minus signs and parentheses alternate.
        {"a bracket, 31 minus signs and 31 parentheses",
         L"/r/a[" + repeat(L"-(", 31) + L"1" + repeat(L")", 31) + L" = -1]", "selected"},
        {"4,096 characters", L"/r/a" + repeat(L" | /r/a", 584) + L"    ", "selected"},
        // Names with hyphens, operator names as names, "*" as a name and as an operator.
        {"names", L"/r[@x-y * 2 = 2 and local-name() = 'r']/*[not(self::and)][position() - 1 = 0]", "selected"},
        // Long flat chains of binary operators: no level of their own.
        {"a chain of sums", L"/r/a[" + repeat(L"1 + ", 1000) + L"1 > 0]", "selected"},
        {"a chain of differences of negatives", L"/r/a[" + repeat(L"-1 - ", 800) + L"1 > 0]", "selected"},
        {"a chain of conditions", L"/r/a[" + repeat(L"1=1 and ", 500) + L"1=1]", "selected"},
        {"a chain of unions", repeat(L"/r/a | ", 580) + L"/r/a", "selected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_LE(row.xpath.size(), 4096u);
        EXPECT_EQ(xpathOutcome(document, row.xpath), row.outcome);
    }
}

// A 16-bit code unit per character, low byte first, after a byte-order mark.
std::string utf16le(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Markup written as UTF-7 base64, behind an ASCII prolog: no "<", ">", "[", "]" or "!" byte anywhere after the
// declaration.
std::string utf7(const std::string& ascii) {
    static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes = R"(<?xml version="1.0" encoding="UTF-7"?>)";
    for (const char c : ascii) {
        if (std::string("<>\"=[]!").find(c) == std::string::npos) {
            bytes += c;
            continue;
        }
        const unsigned unit = static_cast<unsigned char>(c);
        bytes += {'+', base64[(unit >> 10) & 63], base64[(unit >> 4) & 63], base64[(unit << 2) & 63], '-'};
    }
    return bytes;
}

// EBCDIC (code page 37) behind an ASCII prolog, for printable ASCII text, tabs and line feeds.
std::string ebcdic(const std::string& ascii) {
    static const std::string codePage37 =
        "\x40\x5A\x7F\x7B\x5B\x6C\x50\x7D\x4D\x5D\x5C\x4E\x6B\x60\x4B\x61\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\x7A"
        "\x5E"
        "\x4C\x7E\x6E\x6F\x7C\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xE2\xE3\xE4\xE5"
        "\xE6"
        "\xE7\xE8\xE9\xBA\xE0\xBB\xB0\x6D\x79\x81\x82\x83\x84\x85\x86\x87\x88\x89\x91\x92\x93\x94\x95\x96\x97\x98\x99"
        "\xA2"
        "\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xC0\x4F\xD0\xA1";
    std::string bytes = R"(<?xml version="1.0" encoding="IBM037"?>)";
    for (const char c : ascii) {
        bytes += c == '\n' ? '\x25' : c == '\t' ? '\x05' : codePage37.at(static_cast<unsigned char>(c) - 0x20);
    }
    return bytes;
}

TEST(DocumentBounds, DocumentsBeyondTheBoundsAreRefusedBeforeTheyAreBuilt) {
    const std::string tooDeep = "element nested deeper than 512; ";
    const std::string tooManyDeclarations = "more than 1024 namespace declarations in scope; ";
    const std::string tooManyAttributes = "more than 1024 attributes on one element; ";
    // The same text in each encoding family: the parser's reader decodes it, whatever it is.
    const std::string deep = repeat("<a>", 513) + repeat("</a>", 513);
    struct Row {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const Row rows[] = {
        {"513 nested elements", nested(513), tooDeep},
        {"an empty element at level 513", nested(512, "<b/>"), tooDeep},
        {"1,025 declarations on one element", "<a" + declarations(1025) + "/>", tooManyDeclarations},
        {"1,025 declarations over 205 levels",
         [] {
             std::string text;
             for (std::size_t level = 0; level < 205; ++level) {
                 text += "<a" + declarations(5, level * 5) + ">";
             }
             return text + repeat("</a>", 205);
         }(),
         tooManyDeclarations},
        {"1,025 attributes on one element", "<a" + attributes(1025) + "/>", tooManyAttributes},
        {"a namespace name of 1,025 characters", "<a xmlns='urn:" + std::string(1021, 'x') + "'/>",
         "namespace name longer than 1024 characters; "},
        // What looks like markup inside a comment, a CDATA section, an instruction or a value changes nothing.
        {"end tags inside a comment, a CDATA section and an instruction, tag ends inside values",
         nested(256, "<!-- </a></a> --><![CDATA[</a>]]]]><?p </a>?><b v='/>' w=\">\"/>" + nested(257)), tooDeep},
        {"in UTF-16", utf16le(deep), tooDeep},
        // Read as bytes where the encoding writes markup as ASCII: a code page, and Cyrillic names in UTF-8.
        {"in windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + repeat("<\xE0 \xE1='\xE2'>", 513),
         tooDeep},
        {"a namespace name of 1,025 Cyrillic characters in UTF-8", "<a xmlns='urn:" + repeat("\xD1\x8F", 1021) + "'/>",
         "namespace name longer than 1024 characters; "},
        // A reference is one character, whichever form it takes.
        {"a namespace name of 1,025 characters, references among them",
         "<a xmlns='urn:" + repeat("&#x4E2D;&#20013;&amp;x", 255) + "x'/>",
         "namespace name longer than 1024 characters; "},
        {"in UTF-7", utf7(deep), tooDeep},
        {"in EBCDIC", ebcdic(deep), tooDeep},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string report = parseOutcome(row.bytes);
        EXPECT_EQ(report.rfind("Fatal at line 1, col ", 0), 0u) << report;
        EXPECT_EQ(report.substr(std::min(report.size(), report.find(": ") + 2)), row.reason);
    }
}

TEST(DocumentBounds, DocumentsAtTheBoundsParse) {
    const std::string siblingScopes =
        "<a>" + repeat("<b" + declarations(1000) + "><c" + declarations(24, 1000) + "/></b>", 3) + "</a>";
    const std::string declaredOnEveryLevel = [] {
        std::string text;
        for (std::size_t level = 0; level < 512; ++level) {
            text += "<p" + std::to_string(level * 2) + ":a" + declarations(2, level * 2) + ">";
        }
        for (std::size_t level = 512; level-- > 0;) {
            text += "</p" + std::to_string(level * 2) + ":a>";
        }
        return text;
    }();
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"512 nested elements", nested(512)},
        {"an empty element at level 512", nested(511, "<b/>")},
        {"1,024 declarations, 1,024 attributes and plain attributes named like declarations on one element",
         "<a" + declarations(1024) + attributes(1022) + " xmlnsx=\"1\" xmlnsСумма=\"2\"/>"},
        {"two declarations on each of 512 levels", declaredOnEveryLevel},
        {"a namespace name of 1,024 characters", "<a xmlns:p='urn:" + std::string(1020, 'x') + "' p:b=''/>"},
        // As the writer writes characters that its encoding lacks.
        {"a namespace name of 1,024 characters, references among them",
         "<a xmlns:p='urn:" + repeat("&#x4E2D;&#20013;&amp;x", 255) + "' p:b=''/>"},
        {"a namespace name of 1,024 Cyrillic characters in UTF-8",
         "<a xmlns:p='urn:" + repeat("\xD1\x8F", 1020) + "' p:b=''/>"},
        // The scan of the bytes begins at the document element, whatever the prolog holds.
        {"a prolog whose comment, instruction and DOCTYPE hold tags",
         "<!-- <a><a><a> --><?p <a><a>?><!DOCTYPE a SYSTEM \"<a<a\"><!-- <a> -->" + nested(512)},
        {"declarations whose scope has ended", siblingScopes},
        {"start tags inside a comment, a CDATA section and an instruction",
         nested(500, "<!-- <a><a> --><![CDATA[<a><a>]]><?p <a><a>?>" + nested(12))},
        {"in UTF-16", utf16le(repeat("<a>", 512) + repeat("</a>", 512))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseOutcome(row.bytes), "parsed");
    }
    // Not well-formed, in the prolog or after: the parser's own report, the bounds play no part.
    for (const std::string broken : {"<a><b></a>", "<?xml version=\"1.0\" encoding=\"no-such\"?><a/>", "<!-- a"}) {
        EXPECT_EQ(parseOutcome(broken).rfind("Fatal at line 1, col ", 0), 0u) << broken;
    }
}

// A name longer than 1,024 characters, prefix included, is refused on both roads before the parse, in each encoding
// family the check reads (bytes for UTF-8, the parser's characters for UTF-16); a surrogate pair or a UTF-8 sequence
// counts as one character. A name of 1,024 characters is read.
TEST(DocumentBounds, NamesLongerThan1024CharactersAreRefusedOnBothRoads) {
    struct Row {
        const char* name;
        const char* shape;  // "#" stands for the long part of the name
        std::size_t fixed;  // the characters of the name besides that part
        const char* reason;
    };
    const Row rows[] = {
        {"an element name", "<#/>", 0, "element name longer than 1024 characters; "},
        {"an element name with content", "<#>x</#>", 0, "element name longer than 1024 characters; "},
        {"a prefixed element name", "<p:# xmlns:p='urn:p'/>", 2, "element name longer than 1024 characters; "},
        {"an attribute name", "<r #='1'/>", 0, "attribute name longer than 1024 characters; "},
        {"a prefixed attribute name", "<r xmlns:p='urn:p' p:#='1'/>", 2,
         "attribute name longer than 1024 characters; "},
        {"an element name below the document element", "<r><a/><#/></r>", 0,
         "element name longer than 1024 characters; "},
    };
    struct Character {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    const Character characters[] = {
        {"ASCII", "a", u"a"},
        {"Cyrillic", "\xD1\x8F", u"\u044F"},
        {"above U+FFFF", "\xF0\x90\x80\x80", u"\U00010000"},
    };
    // The shape with the long part in UTF-8 and in UTF-16 (low byte first, after a byte-order mark).
    const auto encoded = [](const std::string& shape, const Character& character, std::size_t count) {
        std::string utf8;
        std::u16string utf16;
        for (const char c : shape) {
            utf8 += c == '#' ? repeat(character.utf8, count) : std::string(1, c);
            utf16 += c == '#' ? std::u16string() : std::u16string(1, static_cast<char16_t>(c));
            for (std::size_t i = 0; c == '#' && i < count; ++i) {
                utf16 += character.utf16;
            }
        }
        std::string bytes = "\xFF\xFE";
        for (const char16_t unit : utf16) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        return std::vector<std::string>{utf8, bytes};
    };
    for (const Row& row : rows) {
        for (const Character& character : characters) {
            SCOPED_TRACE(std::string(row.name) + " of " + character.name);
            for (const std::string& bytes : encoded(row.shape, character, 1024 - row.fixed)) {
                EXPECT_EQ(parseOutcome(bytes), "parsed");
                EXPECT_EQ(streamOutcome(bytes), "read");
            }
            for (const std::string& bytes : encoded(row.shape, character, 1025 - row.fixed)) {
                for (const std::string& report : {parseOutcome(bytes), streamOutcome(bytes)}) {
                    EXPECT_EQ(report.rfind("Fatal at line 1, col ", 0), 0u) << report.substr(0, 200);
                    EXPECT_EQ(report.substr(std::min(report.size(), report.find(": ") + 2)), row.reason);
                }
            }
        }
    }
}

// The check reads a UTF-8 document's bytes 64 KiB at a time, and a name within the block at once: a name cut by the
// end of a block (at its first byte, inside a character, at its last, at its 1,025th character, or just after it)
// or ending at the end of one is counted as one that is not, and a name too long is refused at the same place,
// counted in bytes from the start of its line.
TEST(DocumentBounds, ANameCutByTheEndOfABlockReadIsCountedAsAWholeOne) {
    constexpr std::size_t block = 64 * 1024;
    struct Row {
        const char* name;
        std::string before;  // the bytes of its line before the name
        std::string after;
        const char* reason;
    };
    const Row rows[] = {
        {"an element name", "<", "/></r>", "element name longer than 1024 characters; "},
        {"an attribute name", "<e ", "='1'/></r>", "attribute name longer than 1024 characters; "},
    };
    for (const std::string character : {"a", "\xD1\x8F"}) {
        for (const std::size_t characters : {3, 1024, 1025}) {
            const std::string name = repeat(character, characters);
            // The name's byte that ends the first block.
            std::vector<std::size_t> lasts = {0, 1, name.size() - 1, name.size(), name.size() + 1};
            if (characters > 1024) {
                lasts.push_back(1024 * character.size());
                lasts.push_back(1024 * character.size() + 1);
            }
            for (const std::size_t last : lasts) {
                for (const Row& row : rows) {
                    SCOPED_TRACE(std::string(row.name) + " of " + std::to_string(characters) + " characters of " +
                                 std::to_string(character.size()) + " bytes, byte " + std::to_string(last) +
                                 " last in the block");
                    const std::string head = "<r>\n";
                    const std::string padding(block - 1 - last - head.size() - row.before.size(), 'x');
                    const std::string bytes = head + padding + row.before + name + row.after;
                    ASSERT_EQ(bytes[block - 1], (name + row.after)[last]);
                    if (characters <= 1024) {
                        EXPECT_EQ(parseOutcome(bytes), "parsed");
                        EXPECT_EQ(streamOutcome(bytes), "read");
                        continue;
                    }
                    // Just past the first byte of the 1,025th character, columns counting bytes from 1.
                    const std::size_t column = padding.size() + row.before.size() + 1024 * character.size() + 2;
                    const std::string report = "Fatal at line 2, col " + std::to_string(column) + ": " + row.reason;
                    EXPECT_EQ(parseOutcome(bytes), report);
                    EXPECT_EQ(streamOutcome(bytes), report);
                }
            }
        }
    }
}

// An instruction's target is a name as an element's or an attribute's is, and read by the same rule on both roads:
// the parsed document refused a target above U+FFFF (its DOM checked the target again by an older table) that the
// stream, and libxml2, read. Judged by libxml2 (which reads a target alike wherever it stands), character by
// character, at the start of a name and after it.
TEST(DocumentBounds, AnInstructionTargetIsANameReadAsElementNamesAreOnBothRoads) {
    struct Character {
        const char* name;
        std::string utf8;
    };
    const Character characters[] = {
        {"U+00B7, no first character", "\xC2\xB7"},
        {"U+2C00", "\xE2\xB0\x80"},
        {"U+3000, no name character", "\xE3\x80\x80"},
        {"U+10000", "\xF0\x90\x80\x80"},
        {"U+10400", "\xF0\x90\x90\x80"},
        {"U+1D400", "\xF0\x9D\x90\x80"},
        {"U+EFFFF", "\xF3\xAF\xBF\xBF"},
        {"U+F0000, no name character", "\xF3\xB0\x80\x80"},
    };
    // "#" stands for the name.
    const char* const elementShapes[] = {"<#/>", "<r><#/></r>", "<r #='1'/>"};
    const char* const instructionShapes[] = {"<?# d?><r/>", "<r><?# d?></r>", "<r/><?#?>"};
    const auto shaped = [](const std::string& shape, const std::string& name) {
        std::string bytes;
        for (const char c : shape) {
            bytes += c == '#' ? name : std::string(1, c);
        }
        return bytes;
    };
    for (const Character& character : characters) {
        for (const std::string& name : {character.utf8 + "a", "a" + character.utf8}) {
            SCOPED_TRACE(std::string(character.name) + (name[0] == 'a' ? " after the first" : " first"));
            const std::string asElement = parseOutcome(shaped(elementShapes[0], name));
            for (const char* const shape : elementShapes) {
                EXPECT_EQ(parseOutcome(shaped(shape, name)) == "parsed", asElement == "parsed") << shape;
            }
            const bool judged = xml_test::runXmllintOn(shaped(instructionShapes[1], name), {"--noout"}).exitCode == 0;
            for (const char* const shape : instructionShapes) {
                SCOPED_TRACE(shape);
                const std::string bytes = shaped(shape, name);
                const std::string parsed = parseOutcome(bytes);
                EXPECT_EQ(parsed == "parsed", judged) << parsed;
                EXPECT_EQ(parsed == "parsed", asElement == "parsed");
                EXPECT_EQ(streamOutcome(bytes) == "read", parsed == "parsed");
                // Refused as the parser reports a name it does not read, never as a failure without a report.
                EXPECT_TRUE(parsed == "parsed" || parsed.rfind("Fatal at line 1", 0) == 0) << parsed;
            }
        }
    }
}

// Xerces' scanner skips a DOCTYPE's internal subset up to the first "]" and the next ">", wherever they stand, and
// ends a DOCTYPE at its first ">": it reads the first document element here, where libxml2 (as the browsers and
// xmlsec1) reads the second, or the first with an attribute that the subset gives it. A signature of the first
// verified, and every other reader showed the second. Each is refused, by both readers and in every encoding.
TEST(DocumentBounds, ADoctypeThatOtherReadersReadOtherwiseIsRefusedInEveryEncoding) {
    const std::string first = "<r xmlns='urn:r'><a Id='x'>first</a></r>";
    const std::string second = "<r xmlns='urn:r'><a Id='x'>second</a></r>";
    const std::string bracket = "DOCTYPE with an internal subset or a bracket; ";
    const std::string shape = "DOCTYPE other than a name and an external identifier; ";
    struct Row {
        const char* name;
        std::string bytes;
        const char* libxml2;  // what libxml2 reads: the text of the element with Id "x", "|" and its attribute Extra
        std::string reason;
    };
    const Row rows[] = {
        {"a comment in the internal subset", "<!DOCTYPE R [<!--]>" + first + "<?p -->]>" + second + "<?q ?>", "second|",
         bracket},
        {"\"]>\" in an entity value", "<!DOCTYPE R [<!ENTITY e \"]>" + first + "<?p \">]>" + second + "<?q ?>",
         "second|", bracket},
        {"\"[\" in a SYSTEM literal", "<!DOCTYPE R SYSTEM \"[\"><?p ]>" + first + "<!--?>" + second + "<?q --><?r ?>",
         "second|", bracket},
        {"\">\" in a SYSTEM literal", "<!DOCTYPE R SYSTEM \"x>" + first + "<!--\">" + second + "<?q --><?r ?>",
         "second|", shape},
        {"an attribute default", "<!DOCTYPE r [<!ATTLIST a Extra CDATA \"added\">]>" + first, "first|added", bracket},
        // Harmless to both, refused all the same: the rule is the DOCTYPE's shape, not a guess at intent.
        {"an element declaration", "<!DOCTYPE r [<!ELEMENT r ANY>]>" + first, "first|", bracket},
        {"\"]\" in a SYSTEM literal", "<!DOCTYPE r SYSTEM \"r]\">" + first, "first|", bracket},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto judged = xml_test::runXmllintOn(
            row.bytes, {"--nonet", "--dtdattr", "--xpath", "concat(//*[@Id='x'], '|', //*[@Id='x']/@Extra)"});
        EXPECT_EQ(judged.output, std::string(row.libxml2) + "\n") << judged.errors;
        EXPECT_EQ(scannersReading(row.bytes), "first|");
        const std::pair<const char*, std::string> encoded[] = {
            {"UTF-8", row.bytes},
            {"UTF-16", utf16le(row.bytes)},
            {"UTF-7", utf7(row.bytes)},
            {"EBCDIC", ebcdic(row.bytes)},
        };
        for (const auto& [encoding, bytes] : encoded) {
            SCOPED_TRACE(encoding);
            for (const std::string& report : {parseOutcome(bytes), streamOutcome(bytes)}) {
                EXPECT_EQ(report.rfind("Fatal at line 1, col ", 0), 0u) << report;
                EXPECT_EQ(report.substr(std::min(report.size(), report.find(": ") + 2)), row.reason);
            }
        }
    }
}

// The parser skips a DOCTYPE without reading its name or literals, where libxml2 reads them by the grammar of XML: a
// name of name characters, a public identifier of its own characters. What libxml2 refuses (xmllint --noout) is
// refused here with 31006 before the parse, in UTF-8 and UTF-16; what it reads is read.
TEST(DocumentBounds, ADoctypeIsReadByTheGrammarOfXmlAsLibxml2ReadsIt) {
    const std::string document = "<r xmlns='urn:r'>x</r>";
    const std::string shape = "DOCTYPE other than a name and an external identifier; ";
    struct Row {
        const char* doctype;
        bool wellFormed;
    };
    const Row rows[] = {
        {"<!DOCTYPE %pe;>", false},
        {"<!DOCTYPE r%pe;>", false},
        {"<!DOCTYPE 1a>", false},
        {"<!DOCTYPE -a>", false},
        {"<!DOCTYPE \xC2\xB7"
         "a>",
         false},
        {"<!DOCTYPE r PUBLIC \"a{b\" \"r.dtd\">", false},
        {"<!DOCTYPE r PUBLIC \"a\tb\" \"r.dtd\">", false},
        {"<!DOCTYPE r PUBLIC 'a\"b' 'r.dtd'>", false},
        {"<!DOCTYPE r PUBLIC \"\xD0\xB0\" \"r.dtd\">", false},
        {"<!DOCTYPE r PUBLIC \"a\">", false},
        {"<!DOCTYPE r system \"r.dtd\">", false},
        {"<!DOCTYPE r>", true},
        {"<!DOCTYPE a:b:c>", true},
        {"<!DOCTYPE :a>", true},
        {"<!DOCTYPE a-.b\xC2\xB7>", true},
        {"<!DOCTYPE \xD0\xA0\xD0\xB5\xD0\xB5\xD1\x81\xD1\x82\xD1\x80>", true},
        {"<!DOCTYPE \xF0\x90\x80\x80"
         "a>",
         true},
        {"<!DOCTYPE r PUBLIC \"-'()+,./:=?;!*#@$_% aZ09\r\n\" \"r.dtd\">", true},
        {"<!DOCTYPE r PUBLIC \"\" 'r{}\xD0\xB0.dtd'>", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.doctype);
        const std::string bytes = row.doctype + document;
        const auto judged = xml_test::runXmllintOn(bytes, {"--nonet", "--noout"});
        ASSERT_EQ(judged.exitCode == 0, row.wellFormed) << judged.errors;
        std::vector<std::string> encodings{bytes};
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            encodings.push_back(utf16le(bytes));
        }
        for (const std::string& encoded : encodings) {
            if (row.wellFormed) {
                EXPECT_EQ(parseOutcome(encoded), "parsed");
                EXPECT_EQ(streamOutcome(encoded), "read");
                continue;
            }
            for (const std::string& report : {parseOutcome(encoded), streamOutcome(encoded)}) {
                EXPECT_EQ(report.rfind("Fatal at line 1, col ", 0), 0u) << report;
                EXPECT_EQ(report.substr(std::min(report.size(), report.find(": ") + 2)), shape);
            }
        }
    }
}

// A UTF-8 byte order mark before a declaration of UTF-16 or UCS-4: the parser reads on in UTF-8, libxml2 refuses the
// document. Refused with 31006 before the parse; a mark before a declaration of UTF-8, or of a code page both read
// the document in, stays.
TEST(DocumentBounds, AUtf8ByteOrderMarkBeforeADeclarationOfAnotherEncodingIsRefused) {
    struct Row {
        const char* encoding;
        bool wellFormed;
    };
    const Row rows[] = {
        {"UTF-16", false}, {"utf-16", false}, {"UCS-2", false}, {"ISO-10646-UCS-2", false}, {"UCS-4", false},
        {"UTF-32", false}, {"UTF-8", true},   {"utf8", true},   {"ISO-8859-1", true},       {"windows-1251", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.encoding);
        const std::string bytes =
            std::string("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"") + row.encoding + "\"?><r xmlns='urn:r'>x</r>";
        const auto judged = xml_test::runXmllintOn(bytes, {"--nonet", "--noout"});
        ASSERT_EQ(judged.exitCode == 0, row.wellFormed) << judged.errors;
        if (row.wellFormed) {
            EXPECT_EQ(parseOutcome(bytes), "parsed");
            EXPECT_EQ(streamOutcome(bytes), "read");
            continue;
        }
        for (const std::string& report : {parseOutcome(bytes), streamOutcome(bytes)}) {
            EXPECT_EQ(report,
                      "Fatal at line 1, col 1: a UTF-8 byte order mark before a declaration of another "
                      "encoding; ");
        }
    }
}

// A DOCTYPE of a name, or with an external identifier (never fetched), is read as every reader reads it, and brackets
// anywhere outside it are text.
TEST(DocumentBounds, APlainDoctypeAndBracketsOutsideItAreRead) {
    const std::string document = "<r xmlns='urn:r' v='[1]'><a Id='x'>[x] ]]&gt; <![CDATA[[]]]></a></r>";
    const std::string rows[] = {
        "<!DOCTYPE r>" + document,
        "<!DOCTYPE r SYSTEM \"r.dtd\">" + document,
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n" + document,
        "<!DOCTYPE r PUBLIC \"-//K//DTD R//EN\" 'http://127.0.0.1:1/r.dtd'>" + document,
        "<!DOCTYPE\n r\tSYSTEM\n'r.dtd'\n>" + document,
        "<!-- [ <!DOCTYPE r [ --><?p ]>?><!DOCTYPE r SYSTEM \"<r/\"><!-- ] -->" + document + "<!-- [ -->",
    };
    for (const std::string& bytes : rows) {
        SCOPED_TRACE(bytes);
        const auto judged = xml_test::runXmllintOn(bytes, {"--nonet", "--xpath", "string(//*[@Id='x'])"});
        ASSERT_EQ(judged.exitCode, 0) << judged.errors;
        // EBCDIC behind a declaration of its own.
        std::vector<std::string> encodings{bytes, utf16le(bytes)};
        if (bytes.rfind("<?xml", 0) != 0) {
            encodings.push_back(ebcdic(bytes));
        }
        for (const std::string& encoded : encodings) {
            const XmlDocument parsed{boost::string_view(encoded)};
            const auto text = parsed.valueRequest(L"//*[@Id='x']");
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(std::string(text->begin(), text->end()) + "\n", judged.output);
            EXPECT_EQ(streamOutcome(encoded), "read");
        }
    }
}

// The shapes that held a thread for minutes, at and beyond the bounds, a few megabytes each: each is answered within
// seconds (a second or less here; the deadline leaves room for a busy machine).
TEST(DocumentBounds, HostileShapesAreAnsweredWithinSeconds) {
    const std::string chains = "<r xmlns=\"urn:r\">" + repeat(repeat("<a>", 511) + repeat("</a>", 511), 300) + "</r>";
    const std::string prefixedAttributes =
        "<p0:r" + declarations(1024) + ">" + repeat("<p1023:b" + attributes(1024, "p0") + "/>", 150) + "</p0:r>";
    struct Row {
        const char* name;
        std::string bytes;
        bool parses;
    };
    const Row rows[] = {
        {"100,000 nested elements", nested(100000), false},
        {"40,000 declarations on one element", "<a" + declarations(40000) + "/>", false},
        {"40,000 attributes on one element", "<a" + attributes(40000) + "/>", false},
        {"10,000 elements in a namespace of 100,000 characters",
         "<a xmlns='urn:" + std::string(100000, 'x') + "'>" + repeat("<b/>", 10000) + "</a>", false},
        {"300 chains of 512 nested elements", chains, true},
        {"1,024 declarations and 150 elements with 1,024 prefixed attributes", prefixedAttributes, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string outcome;
        const double seconds = secondsOf([&] { outcome = parseOutcome(row.bytes); });
        EXPECT_EQ(outcome == "parsed", row.parses) << outcome.substr(0, 200);
        EXPECT_LT(seconds, 10.0) << row.bytes.size() << " bytes";
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_bounds_test
