// What an XPath request may cost: every expression is evaluated (none refused for its form), and its work (nodes
// visited, characters read, compared and converted, nodes put in order) is bounded by one budget proportional to the
// document, so that no request costs more than about the document's own parsing, on processor time. A request ends
// with its answer or, the budget spent, with 31009.
#include "process/exception.h"
#include "process/xml_error.h"
#include "shared/converter.h"
#include "xml_document/xml_document.h"

#include "xml_tool.h"

#include <testsupport/bounded_run.h>
#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using korvo::plugin::testsupport::cpuSecondsOf;
using korvo::plugin::testsupport::repeat;
using xml::XmlDocument;

const std::string spent = "XPath needs more than";

// "selected", "none", or the reason of the 31009.
std::string outcome(const XmlDocument& document, const std::wstring& xpath) {
    try {
        return document.elementRequest(xpath) ? "selected" : "none";
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::XPathError));
        const std::string* reason = boost::get_error_info<ex::Message_>(e);
        return reason != nullptr ? *reason : "31009 without a reason";
    }
}

// Ten namespaces whose names are 1,024 characters alike but for the last, elements x in the last of them, and an
// expression of 4,000 characters asking each element for each of the others by name.
struct LongNames {
    std::string document;
    std::wstring xpath;
};

LongNames longNames(std::size_t elements) {
    const std::string common = "urn:" + std::string(1018, 'n');
    LongNames made;
    made.document = "<r";
    for (int p = 0; p < 10; ++p) {
        made.document += " xmlns:p" + std::to_string(p) + "=\"" + common + std::to_string(p) + "\"";
    }
    made.document += ">" + repeat("<p9:x/>", elements) + "</r>";
    made.xpath = L"//*[self::p0:x";
    for (int p = 1; made.xpath.size() < 4000; p = (p + 1) % 9) {
        made.xpath += L" or self::p" + std::to_wstring(p) + L":x";
    }
    made.xpath += L"]";
    return made;
}

// One element of `count` attributes, each the same number of `digits` digits: no two compare as less.
std::string longNumbers(std::size_t count, std::size_t digits) {
    std::string element = "<r><e";
    for (std::size_t i = 0; i < count; ++i) {
        element += " a" + std::to_string(i) + "=\"0." + std::string(digits - 2, '7') + "\"";
    }
    return element + "/></r>";
}

// `levels` elements a inside one another, each holding `siblings` elements b with an Id, text and an attribute n.
std::string deep(std::size_t levels, std::size_t siblings) {
    return "<r xml:lang=\"en\" xmlns:p=\"urn:p\">" +
           repeat("<a n=\"1\">" + repeat("<b Id=\"x\" n=\"2\">text</b>", siblings), levels) + repeat("</a>", levels) +
           "<c Id=\"last\"/></r>";
}

// A name of 1,000 characters, told from the others of its letter by its number.
std::string longName(char letter, std::size_t number) {
    const std::string digits = std::to_string(number);
    return std::string(1000 - digits.size(), letter) + digits;
}

// A root with `attributes` attributes of 1,000-character names in a namespace of 1,000 characters, over `elements`
// empty elements e: the namespaces of each e are the declarations of its ancestors, read past those attributes.
std::string longNamedRoot(std::size_t attributes, std::size_t elements) {
    std::string root = "<r xmlns:p=\"urn:" + std::string(996, 'u') + "\"";
    for (std::size_t i = 0; i < attributes; ++i) {
        root += " p:" + longName('a', i) + "=\"1\"";
    }
    return root + ">" + repeat("<e/>", elements) + "</r>";
}

// A root declaring `declarations` prefixes of `prefixLength` characters for namespaces of `uriLength` characters,
// over `elements` elements, each `element`.
std::string declaringRoot(std::size_t declarations, std::size_t prefixLength, std::size_t uriLength,
                          std::size_t elements, const std::string& element = "<e/>") {
    std::string root = "<r";
    for (std::size_t i = 0; i < declarations; ++i) {
        const std::string number = std::to_string(i);
        root += " xmlns:" + std::string(prefixLength - number.size(), 'p') + number +
                "=\"urn:" + std::string(uriLength - 4 - number.size(), 'u') + number + "\"";
    }
    return root + ">" + repeat(element, elements) + "</r>";
}

// `levels` elements a inside one another, each declaring a default namespace of its own.
std::string declaringLevels(std::size_t levels) {
    std::string chain;
    for (std::size_t i = 0; i < levels; ++i) {
        chain += "<a xmlns=\"urn:level:" + std::to_string(i) + "\">";
    }
    return chain;
}

// The shapes that held a thread for tens of seconds within every bound (a name test of a long namespace name
// compared character by character, each attribute's number converted once per pair, each path of a union put in order
// by a walk of the whole document), and forms whose work grows faster than the document (each node walking what it
// holds, what comes before it, its siblings, its ancestors): each costs at most about what parsing the document cost,
// its answer given or the budget spent.
TEST(XPathCost, AcceptedFormsCostAboutTheDocumentsParsing) {
    const LongNames names = longNames(20000);
    std::wstring union60 = L"//e";
    for (int i = 1; i < 60; ++i) {
        union60 += L" | //e";
    }
    // Each parsed once, on processor time.
    struct Document {
        std::string bytes;
        std::optional<XmlDocument> parsed;
        double parsing = 0;
    };
    Document documents[] = {
        {names.document, std::nullopt},
        {longNumbers(300, 10000), std::nullopt},
        {"<r>" + repeat("<e/>", 100000) + "</r>", std::nullopt},
        {deep(150, 40), std::nullopt},
        {deep(1, 10000), std::nullopt},
        {longNamedRoot(500, 1800), std::nullopt},
        {declaringRoot(1000, 10, 1000, 20000, "<e xmlns:q=\"urn:q\"/>"), std::nullopt},
        {"<r>" + declaringLevels(500) + repeat("<e/>", 20000) + repeat("</a>", 500) + "</r>", std::nullopt}};
    enum {
        namesDocument,
        numbersDocument,
        wideDocument,
        nestedDocument,
        flatDocument,
        longNamesDocument,
        declaringDocument,
        levelsDocument
    };
    for (Document& document : documents) {
        document.parsing = cpuSecondsOf([&] { document.parsed.emplace(boost::string_view(document.bytes)); });
    }
    struct Row {
        const char* name;
        int document;
        std::wstring xpath;
        const char* answer;  // "selected", "none", or empty for the budget spent
    };
    const Row rows[] = {
        {"a 4,000-character expression of name tests, 1,024-character namespace names", namesDocument, names.xpath, ""},
        {"attributes compared in pairs, 300 numbers of 10,000 digits", numbersDocument, L"//*[@* < @*]", "none"},
        {"a union of 60 paths over 100,000 elements", wideDocument, union60, ""},
        {"each node against those before it", nestedDocument, L"//*[preceding::*[@Id = 'nothing']]", ""},
        {"each element's string value", nestedDocument, L"//*[. = 'nothing']", "none"},
        {"each element's descendants and ancestors counted", nestedDocument, L"//*[count(.//*) = count(ancestor::*)]",
         ""},
        {"each element's text searched", nestedDocument, L"//a[contains(., 'nothing')]", ""},
        {"each element's language from its ancestors", nestedDocument, L"//b[lang('ru')]", "none"},
        {"each element's namespaces", nestedDocument, L"//*[namespace::*[. = 'nothing']]", "none"},
        {"each element's last following sibling", flatDocument, L"//b[following-sibling::*[last()]/@n = 3]", ""},
        {"each element's preceding siblings by position", flatDocument, L"//b[preceding-sibling::*[last()]/@n = 3]",
         ""},
        {"a sum of every attribute", flatDocument, L"//*[sum(//@n) = 20001]", "selected"},
        {"every text node compared with every other", flatDocument, L"//b[//b/text() != //a/b/text()]", "none"},
        {"each element's namespaces below 500 attributes of 1,000-character names", longNamesDocument,
         L"//e[namespace::zz]", "none"},
        {"each element's namespaces, one declared on it below 1,000 declared on the root", declaringDocument,
         L"//e[namespace::zz]", ""},
        {"the namespaces of 20,000 elements below 500 levels, each declaring its default namespace", levelsDocument,
         L"//*[namespace::zz]", "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Document& document = documents[row.document];
        double evaluating = 0;
        std::string answer;
        korvo::plugin::testsupport::runWithin(std::chrono::seconds(120), row.name, [&] {
            evaluating = cpuSecondsOf([&] { answer = outcome(*document.parsed, row.xpath); });
        });
        if (*row.answer == '\0') {
            EXPECT_EQ(answer.substr(0, spent.size()), spent) << answer;
        } else {
            EXPECT_EQ(answer, row.answer);
        }
        // About the parsing (the request builds XPath's view of the document first); a little more for small ones.
        EXPECT_LT(evaluating, 3 * document.parsing + 0.3) << "parsing took " << document.parsing << " s";
    }
}

// Characters read or compared for each context node, many times what the document holds, in few steps: namespace
// nodes' namespaces and prefixes, attributes' names, elements' string values. Each character counts against the
// budget, so each ends with the budget spent where a budget of steps would read on; over one element each is
// answered.
TEST(XPathCost, EveryCharacterReadOrComparedIsCharged) {
    struct Row {
        const char* name;
        std::string (*document)(std::size_t elements);
        const wchar_t* xpath;
        std::size_t elements;  // enough to read many times the document, few enough for a budget of steps
    };
    const Row rows[] = {
        {"namespaces of 1,000 characters, 1,000 in scope",
         [](std::size_t elements) { return declaringRoot(1000, 10, 1000, elements); },
         L"//e[namespace::*[. = 'nothing']]", 50},
        {"prefixes of 1,000 characters, 1,000 in scope",
         [](std::size_t elements) { return declaringRoot(1000, 1000, 10, elements); },
         L"//e[namespace::*[name() = 'nothing']]", 50},
        {"names of 1,000 characters, 500 attributes on the parent",
         [](std::size_t elements) { return longNamedRoot(500, elements); }, L"//e[../@*[name() = 'nothing']]", 50},
        {"a text of 100,000 characters beside each element",
         [](std::size_t elements) {
             return "<r><t>" + std::string(100000, 't') + "</t>" + repeat("<e/>", elements) + "</r>";
         },
         L"//e[. = ../t]", 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::size_t elements : {std::size_t(1), row.elements}) {
            const std::string bytes = row.document(elements);
            const XmlDocument document{boost::string_view(bytes)};
            std::string answer;
            korvo::plugin::testsupport::runWithin(std::chrono::seconds(120), row.name,
                                                  [&] { answer = outcome(document, row.xpath); });
            if (elements == 1) {
                EXPECT_EQ(answer, "none");
            } else {
                EXPECT_EQ(answer.substr(0, spent.size()), spent) << answer;
            }
        }
    }
}

// `levels` elements a inside one another, each holding `siblings` empty elements b before the next level.
std::string chainOf(std::size_t levels, std::size_t siblings) {
    return "<r>" + repeat("<a>" + repeat("<b/>", siblings), levels) + repeat("</a>", levels) + "</r>";
}

// A step from many context nodes walks each node it reaches once: a node's following siblings hold those of the
// siblings after it, its following nodes those of the nodes after it that are none of its descendants, its
// descendants those of the nodes inside it; the last node's preceding nodes hold the others', and a walk up ends at
// an ancestor reached already. Over 10,000 elements, walked from every context node, each of these would read the
// document hundreds of times and spend its budget; it is answered. Over a hundred, each counts what libxml2 counts.
TEST(XPathCost, AStepFromManyNodesWalksEachNodeOnce) {
    struct Row {
        bool flat;  // siblings in one element, or levels of a few
        const char* path;
    };
    const Row rows[] = {
        {true, "//b/following-sibling::*"}, {true, "//b/preceding-sibling::*"}, {true, "//b/following::*"},
        {true, "//b/preceding::*"},         {false, "//a/descendant::*"},       {false, "//b/following::*"},
        {false, "//b/preceding::*"},        {false, "//b/ancestor::*"},         {false, "//b/ancestor-or-self::*"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string small = row.flat ? chainOf(1, 100) : chainOf(20, 5);
        const auto judged =
            korvo::plugin::xml_test::runXmllintOn(small, {"--xpath", std::string("count(") + row.path + ")"});
        ASSERT_EQ(judged.exitCode, 0) << judged.errors;
        const std::string count = judged.output.substr(0, judged.output.find('\n'));
        EXPECT_EQ(outcome(XmlDocument{boost::string_view(small)},
                          korvo::plugin::converter::utf8_to_utf16(std::string("/r[count(") + row.path + ") = " + count +
                                                                  "]")),
                  "selected")
            << "libxml2 counts " << count;
        const std::string large = row.flat ? chainOf(1, 10000) : chainOf(500, 20);
        const XmlDocument document{boost::string_view(large)};
        std::string answer;
        korvo::plugin::testsupport::runWithin(std::chrono::seconds(120), row.path, [&] {
            answer = outcome(document, korvo::plugin::converter::utf8_to_utf16(std::string("/r[") + row.path + "]"));
        });
        EXPECT_EQ(answer, "selected");
    }
}

}  // namespace
