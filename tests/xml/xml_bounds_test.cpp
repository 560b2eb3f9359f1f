// The bounds on XML from requests: an XPath too long or nested too deeply is refused before it is parsed; a
// document nested too deeply, with too many namespace declarations in scope or too many attributes on one element,
// before the parser builds it, in whatever encoding it comes; and shapes at the bounds are answered within seconds.
#include "error_record/exception.h"
#include "error_record/xml_error.h"
#include "xml_document/xml_document.h"

#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <chrono>
#include <functional>
#include <string>

// Named: the suites of one executable are compiled together.
namespace korvo::plugin::xml_bounds_test {
namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using xml::XmlDocument;
using Clock = std::chrono::steady_clock;
using testsupport::repeat;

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
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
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

// Markup written as UTF-7 base64, behind an ASCII prolog: no "<" or ">" byte anywhere after the declaration.
std::string utf7(const std::string& ascii) {
    std::string bytes = R"(<?xml version="1.0" encoding="UTF-7"?>)";
    for (const char c : ascii) {
        bytes += c == '<' ? "+ADw-" : c == '>' ? "+AD4-" : c == '"' ? "+ACI-" : c == '=' ? "+AD0-" : std::string(1, c);
    }
    return bytes;
}

// EBCDIC (code page 37) behind an ASCII prolog, for the few characters the documents here use.
std::string ebcdic(const std::string& ascii) {
    std::string bytes = R"(<?xml version="1.0" encoding="IBM037"?>)";
    for (const char c : ascii) {
        const std::string from = "<>/=\": a";
        const std::string to = "\x4C\x6E\x61\x7E\x7F\x7A\x40\x81";
        bytes += to[from.find(c)];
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
        {"a namespace name of 1,024 Cyrillic characters in UTF-8",
         "<a xmlns:p='urn:" + repeat("\xD1\x8F", 1020) + "' p:b=''/>"},
        // The scan of the bytes begins at the document element, whatever the prolog holds.
        {"a DOCTYPE whose internal subset holds tags",
         "<!DOCTYPE a [<!ELEMENT a ANY><!-- <a><a><a> -->]>" + nested(512)},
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
