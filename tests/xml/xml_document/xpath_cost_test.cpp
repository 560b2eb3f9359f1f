// What an XPath request may cost: every expression is evaluated (none refused for its form), and its work (nodes
// visited, characters read, compared and converted, nodes put in order) is bounded by one budget proportional to the
// document, so that no request costs more than about the document's own parsing, on processor time. A request ends
// with its answer or, the budget spent, with 31009.
#include "process/exception.h"
#include "process/xml_error.h"
#include "shared/converter.h"
#include "xml_document/xml_document.h"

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
    Document documents[] = {{names.document, std::nullopt},
                            {longNumbers(300, 10000), std::nullopt},
                            {"<r>" + repeat("<e/>", 100000) + "</r>", std::nullopt},
                            {deep(150, 40), std::nullopt},
                            {deep(1, 10000), std::nullopt}};
    enum { namesDocument, numbersDocument, wideDocument, nestedDocument, flatDocument };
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

}  // namespace
