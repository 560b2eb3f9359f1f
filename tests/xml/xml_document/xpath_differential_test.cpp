// XPath 1.0 over generated documents and expressions, judged by libxml2: each expression selects the nodes that
// xmllint's XPath selects, in the same (document) order. Every axis, node test, predicate form and core function is
// generated; the values are compared through the nodes their predicates keep. The expressions of one document are
// evaluated by one xmllint shell ("xpath" commands), whose dump names each node's kind and content.
#include "process/exception.h"
#include "shared/converter.h"
#include "xml_document/xml_document.h"

#include "xml_printers.h"
#include "xml_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
using korvo::plugin::converter::utf16_to_utf8;
using korvo::plugin::converter::utf8_to_utf16;

// A document whose every node can be told by its content: elements by their attribute i, attributes, texts,
// comments and instructions by their (unique) values; namespace nodes by their namespace. Prefixes p and q are
// declared on the root, each for one namespace; a default namespace is declared below at random. No text stands
// beside a CDATA section (libxml2 keeps the two as two text nodes, where XPath's data model has one) and no text is
// white space alone (whose content would not be unique).
class DocumentMaker {
public:
    explicit DocumentMaker(std::mt19937& random) : random_(random) {}

    std::string make() {
        std::string root = "<r i=\"e0\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"" + attributes() + ">";
        return root + children(1, 2 + pick(4)) + "</r>";
    }

private:
    int pick(int count) { return static_cast<int>(random_() % static_cast<unsigned>(count)); }
    std::string next() { return std::to_string(++counter_); }

    // In the order of their names: XPath leaves the order of an element's attributes to the implementation, and
    // the DOM keeps them by name where libxml2 keeps them as written.
    std::string attributes() {
        std::string text;
        if (pick(3) == 0) {
            // Numbers, each once: comparisons and sums convert them.
            text += " n=\"" + next() + (pick(2) == 0 ? ".5" : "") + "\"";
        }
        if (pick(3) == 0) {
            text += " p:y=\"w" + next() + "\"";
        }
        if (pick(2) == 0) {
            text += " x=\"v" + next() + "\"";
        }
        if (pick(5) == 0) {
            text += " xml:id=\"id" + next() + "\"";
        }
        if (pick(4) == 0) {
            text += std::string(" xml:lang=\"") + (pick(2) == 0 ? "en" : "ru") + "-k" + next() + "\"";
        }
        return text;
    }

    // Up to `count` nodes, text and CDATA alternating with other nodes, never beside each other.
    std::string children(int depth, int count) {
        std::string text;
        bool lastText = false;
        for (int i = count; i > 0; --i) {
            std::string child = node(depth);
            const bool isText = child.empty() || child[0] != '<' || child.rfind("<![CDATA[", 0) == 0;
            if (isText && lastText) {
                continue;
            }
            lastText = isText;
            text += child;
        }
        return text;
    }

    std::string node(int depth) {
        switch (depth < 4 ? pick(9) : 5 + pick(4)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4: {
                static const char* const names[] = {"a", "b", "c", "p:a", "p:b", "q:c"};
                const std::string name = names[pick(6)];
                std::string element = "<" + name + " i=\"e" + next() + "\"" + attributes();
                if (pick(6) == 0) {
                    element += " xmlns=\"urn:d\"";
                }
                element += ">";
                return element + children(depth + 1, pick(5)) + "</" + name + ">";
            }
            case 5:
                return pick(3) == 0 ? " t" + next() + "  s " : pick(2) == 0 ? next() : "t" + next();
            case 6:
                return "<!--c" + next() + "-->";
            case 7:
                return std::string("<?") + (pick(2) == 0 ? "pi" : "other") + " d" + next() + "?>";
            default:
                return "<![CDATA[k" + next() + "]]>";
        }
    }

    std::mt19937& random_;
    int counter_ = 0;
};

// Expressions of every form, node-sets at the top; inside predicates the values of every type. Numbers are never
// turned into strings: libxml2 writes them with 15 significant digits (0.333333333333333), where XPath writes the
// shortest decimal that reads back as the number.
class ExpressionMaker {
public:
    explicit ExpressionMaker(std::mt19937& random) : random_(random) {}

    // A node-set expression of the top, and the node-set its outermost predicate filters when it is one of a filter
    // expression ("(path)[predicate]"), else empty.
    std::pair<std::string, std::string> top() {
        filtered_.clear();
        std::string expression = nodeSet();
        return {expression, filtered_};
    }

private:
    std::string nodeSet(int depth = 0) {
        switch (depth > 1 ? 0 : pick(8)) {
            case 0:
            case 1:
            case 2:
            case 3:
                return path(depth, pick(3) != 0);
            case 4:
                return path(depth, true) + " | " + path(depth, pick(2) == 0);
            case 5: {
                const std::string filter = path(depth, true);
                if (depth == 0) {
                    filtered_ = filter;
                }
                const bool outer = predicateOnAttributes_;
                predicateOnAttributes_ = filter.find_first_of("@:") != std::string::npos;
                const std::string filtered = "(" + filter + ")[" + predicate(depth + 1) + "]";
                predicateOnAttributes_ = outer;
                return filtered;
            }
            case 6: {
                const std::string filter = path(depth, true);
                bool onAttributes = filter.find_first_of("@:") != std::string::npos;
                return "(" + filter + ")/" + step(depth, onAttributes);
            }
            default:
                return "id(" + (pick(2) == 0 ? quoted(idWords()) : path(depth + 1, true)) + ")";
        }
    }

    int pick(int count) { return static_cast<int>(random_() % static_cast<unsigned>(count)); }
    template <std::size_t N>
    const char* any(const char* const (&from)[N]) {
        return from[pick(N)];
    }

    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

    std::string idWords() { return "id" + std::to_string(1 + pick(40)) + " id" + std::to_string(1 + pick(40)); }

    std::string path(int depth, bool absolute) {
        std::string text = absolute ? any({"/", "//", "//", "//", "/descendant::node()/"}) : "";
        // A relative path in a predicate starts at that predicate's nodes.
        bool onAttributes = !absolute && predicateOnAttributes_;
        for (int i = 1 + pick(depth > 0 ? 2 : 3); i > 0; --i) {
            text += step(depth, onAttributes) + (i > 1 ? any({"/", "/", "//"}) : "");
        }
        return text;
    }

    // An axis and a node test that its nodes may pass: names of attributes on the attribute axis, prefixes on the
    // namespace axis, names of elements and node types elsewhere. A deviation of libxml2 left out: its following axis
    // from an attribute or namespace node starts after the whole element, leaving out the element's children, which
    // come after the attribute in XPath's document order; no step takes that axis from nodes that may be such
    // (`onAttributes`, kept up to date).
    std::string step(int depth, bool& onAttributes) {
        static const char* const axes[] = {"",
                                           "",
                                           "",
                                           "",
                                           "@",
                                           "ancestor::",
                                           "ancestor-or-self::",
                                           "attribute::",
                                           "child::",
                                           "descendant::",
                                           "descendant-or-self::",
                                           "following::",
                                           "following-sibling::",
                                           "parent::",
                                           "preceding::",
                                           "preceding-sibling::",
                                           "self::",
                                           "namespace::"};
        static const char* const elements[] = {"a",
                                               "b",
                                               "c",
                                               "p:a",
                                               "p:b",
                                               "q:c",
                                               "*",
                                               "*",
                                               "*",
                                               "*",
                                               "p:*",
                                               "node()",
                                               "node()",
                                               "node()",
                                               "text()",
                                               "comment()",
                                               "processing-instruction()",
                                               "processing-instruction('pi')"};
        static const char* const attributes[] = {"*", "x", "n", "i", "p:y", "xml:lang", "xml:id", "node()", "p:*"};
        static const char* const namespaces[] = {"*", "p", "q", "xml", "node()"};
        if (pick(12) == 0) {
            const std::string abbreviated = any({".", ".."});
            onAttributes = onAttributes && abbreviated == ".";
            return abbreviated;
        }
        std::string axis = any(axes);
        while (onAttributes && axis == "following::") {
            axis = any(axes);
        }
        const bool self = axis == "self::" || axis == "descendant-or-self::" || axis == "ancestor-or-self::";
        onAttributes = axis == "@" || axis == "attribute::" || axis == "namespace::" || (onAttributes && self);
        std::string text = axis + (axis == "@" || axis == "attribute::" ? any(attributes)
                                   : axis == "namespace::"              ? any(namespaces)
                                                                        : any(elements));
        const bool outer = predicateOnAttributes_;
        predicateOnAttributes_ = onAttributes;
        for (int i = depth > 1 ? 0 : pick(3) == 0 ? 1 + pick(2) : 0; i > 0; --i) {
            text += "[" + predicate(depth + 1) + "]";
        }
        predicateOnAttributes_ = outer;
        return text;
    }

    std::string predicate(int depth) {
        switch (pick(depth > 2 ? 4 : 12)) {
            case 0:
                return std::to_string(1 + pick(4));
            case 1:
                return any({"last()", "position() < 3", "position() = last() - 1", "position() mod 2 = 0"});
            case 2:
                return comparison(depth);
            case 3:
                return path(depth, false);
            case 4:
                return "not(" + predicate(depth + 1) + ")";
            case 5:
                return predicate(depth + 1) + any({" and ", " or "}) + predicate(depth + 1);
            case 6:
                return any({"contains(", "starts-with("}) + string(depth) + ", " + string(depth) + ")";
            case 7:
                return std::string("lang('") + any({"en", "ru", "EN", "en-k"}) + "')";
            case 8:
                return "count(" + path(depth, pick(4) == 0) + ") " + any({"=", ">", "<"}) + " " +
                       std::to_string(pick(4));
            case 9:
                return "boolean(" + nodeSet(depth + 1) + ")";
            case 10:
                return "string-length(" + string(depth) + ") " + any({">", "<=", "="}) + " " + std::to_string(pick(6));
            default:
                return number(depth) + " " + any({"=", "!=", "<", ">=", ">", "<="}) + " " + number(depth);
        }
    }

    std::string comparison(int depth) {
        const std::string left = pick(2) == 0 ? path(depth, pick(5) == 0) : string(depth);
        const std::string right = pick(3) == 0   ? path(depth, pick(5) == 0)
                                  : pick(2) == 0 ? string(depth)
                                                 : number(depth);
        return left + " " + any({"=", "!=", "<", ">=", "=", "="}) + " " + right;
    }

    std::string string(int depth) {
        switch (pick(depth > 3 ? 2 : 10)) {
            case 0:
                return quoted(any({"", "t", "e1", "v2", "urn:p", "a", "1", "k"}));
            case 1:
                return "string(" + path(depth + 1, pick(3) == 0) + ")";
            case 2:
                return std::string(any({"local-name(", "name(", "namespace-uri("})) +
                       (pick(2) == 0 ? "" : path(depth + 1, false)) + ")";
            case 3:
                return "concat(" + string(depth + 1) + ", " + string(depth + 1) + ")";
            case 4:
                return "normalize-space(" + (pick(3) == 0 ? std::string() : string(depth + 1)) + ")";
            case 5:
                return "translate(" + string(depth + 1) + ", 'tes', 'TE')";
            case 6:
                return "substring(" + string(depth + 1) + ", " + number(depth + 1) +
                       (pick(2) == 0 ? "" : ", " + number(depth + 1)) + ")";
            case 7:
                return std::string(any({"substring-before(", "substring-after("})) + string(depth + 1) + ", " +
                       quoted(any({"", "t", "1", ":", "e"})) + ")";
            case 8:
                return "string()";
            default:
                return "@" + std::string(any({"i", "x", "n", "p:y", "*"}));
        }
    }

    std::string number(int depth) {
        switch (pick(depth > 3 ? 2 : 9)) {
            case 0:
                return any({"0", "1", "2", "3.5", "-1", "10", "0.5"});
            case 1:
                return any({"position()", "last()", "@n", "number(@n)", "number()"});
            case 2:
                return "count(" + path(depth + 1, pick(3) == 0) + ")";
            case 3:
                return "sum(" + path(depth + 1, pick(3) == 0) + ")";
            case 4:
                return std::string(any({"floor(", "ceiling(", "round("})) + number(depth + 1) + ")";
            case 5:
                return number(depth + 1) + any({" + ", " - ", " * ", " div ", " mod "}) + number(depth + 1);
            case 6:
                return "-" + number(depth + 1);
            case 7:
                return "string-length(" + string(depth + 1) + ")";
            default:
                return "number(" + string(depth + 1) + ")";
        }
    }

    std::mt19937& random_;
    bool predicateOnAttributes_ = false;
    std::string filtered_;
};

// The labels of a node-set: "E:" and an element's i, "/" for the root, the value of any other node (its namespace
// for a namespace node); namespace nodes come last, sorted, as their order is the implementation's. "error" when
// the expression fails.
using Labels = std::vector<std::string>;

void sortNamespaces(Labels& labels) {
    const auto firstNamespace = std::stable_partition(labels.begin(), labels.end(), [](const std::string& label) {
        return label.rfind("urn:", 0) != 0 && label != "http://www.w3.org/XML/1998/namespace";
    });
    std::sort(firstNamespace, labels.end());
}

Labels ours(const xml::XmlDocument& document, const std::string& expression) {
    Labels labels;
    try {
        const std::wstring wide = utf8_to_utf16(expression);
        const std::vector<std::wstring> values = document.valuesRequest(wide);
        const std::vector<xml::XmlElement> elements = document.elementsRequest(wide);
        const std::size_t empty = static_cast<std::size_t>(std::count(values.begin(), values.end(), L""));
        std::size_t element = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!values[i].empty()) {
                labels.push_back(utf16_to_utf8(values[i]));
            } else if (i == 0 && empty == elements.size() + 1) {
                labels.push_back("/");
            } else if (element < elements.size()) {
                labels.push_back("E:" + utf16_to_utf8(elements[element++].getAttributeImpl(L"i").value_or(L"?")));
            }
        }
    } catch (const korvo::plugin::exception::XmlException& e) {
        return {"error"};
    }
    sortNamespaces(labels);
    return labels;
}

// xmllint's answers to the expressions over the document, one shell for all.
std::vector<Labels> theirs(const std::string& document, const std::vector<std::string>& expressions) {
    std::vector<Labels> answers =
        korvo::plugin::xml_test::xmllintNodes(document, "i", {{"p", "urn:p"}, {"q", "urn:q"}}, expressions);
    for (Labels& labels : answers) {
        sortNamespaces(labels);
    }
    return answers;
}

// Where the node of a label stands in the document's text: the root first, then by the place of its content.
long placeOf(const std::string& document, const std::string& label) {
    if (label == "/") {
        return -1;
    }
    if (label.rfind("E:", 0) == 0) {
        return static_cast<long>(document.find("i=\"" + label.substr(2) + "\""));
    }
    for (const std::string& form : {"=\"" + label + "\"", ">" + label + "<", "[CDATA[" + label + "]]",
                                    "<!--" + label + "-->", " " + label + "?>"}) {
        const std::size_t at = document.find(form);
        if (at != std::string::npos) {
            return static_cast<long>(at);
        }
    }
    return static_cast<long>(document.size());
}

bool isNamespace(const std::string& label) {
    return label.rfind("urn:", 0) == 0 || label.rfind("http:", 0) == 0;
}

// libxml2 leaves some node-sets out of document order (where a step after "descendant-or-self::node()" selects
// nodes of several context nodes, it does not sort them again), and a filter's positions then count in its order: the
// same nodes, ours in document order, or a filter over such a node-set, are its deviation.
bool inDocumentOrder(const std::string& document, const Labels& labels) {
    for (std::size_t i = 1; i < labels.size(); ++i) {
        if (!isNamespace(labels[i]) && placeOf(document, labels[i - 1]) > placeOf(document, labels[i])) {
            return false;
        }
    }
    return true;
}

bool sameNodes(Labels own, Labels judged) {
    std::sort(own.begin(), own.end());
    std::sort(judged.begin(), judged.end());
    return own == judged;
}

bool libxml2OutOfOrder(const std::string& document, const Labels& own, const Labels& judged) {
    return sameNodes(own, judged) && inDocumentOrder(document, own) && !inDocumentOrder(document, judged);
}

// A filter over namespace nodes: libxml2 puts an element's namespace nodes before the element, where XPath's document
// order has them after it (and before its attributes and children), so the two count positions otherwise. (The
// labels cannot show that order: namespace nodes are sorted to the end of both.)
bool libxml2FiltersNamespacesInItsOrder(const Labels& own, const Labels& judged) {
    return sameNodes(own, judged) && std::any_of(own.begin(), own.end(), isNamespace);
}

// libxml2 answers ".//." at the document without the document node, which "//." and ".//self::node()" hold.
bool libxml2LeavesOutTheDocument(const std::string& expression, const Labels& own, const Labels& judged) {
    return expression.rfind(".//.", 0) == 0 && !own.empty() && own.front() == "/" &&
           Labels(own.begin() + 1, own.end()) == judged;
}

std::string joined(const Labels& labels) {
    std::string text;
    for (const std::string& label : labels) {
        text += (text.empty() ? "" : " ") + label;
    }
    return "[" + text + "]";
}

TEST(XPathDifferential, NodeSetsAreThoseLibxml2Selects) {
    std::mt19937 random(20240603);
    std::size_t compared = 0;
    std::size_t differ = 0;
    std::size_t deviations = 0;
    for (int d = 0; d < 12; ++d) {
        const std::string text = DocumentMaker(random).make();
        const xml::XmlDocument document{boost::string_view(text)};
        ExpressionMaker maker(random);
        std::vector<std::string> expressions;
        std::vector<std::string> filtered;
        while (expressions.size() < 250) {
            // xmllint's shell reads a command line of 499 characters at most.
            auto [expression, filter] = maker.top();
            if (expression.size() < 400) {
                expressions.push_back(std::move(expression));
                filtered.push_back(filter.empty() ? "/.." : std::move(filter));
            }
        }
        std::vector<std::string> asked = expressions;
        asked.insert(asked.end(), filtered.begin(), filtered.end());
        const std::vector<Labels> judged = theirs(text, asked);
        ASSERT_EQ(judged.size(), asked.size()) << text;
        for (std::size_t e = 0; e < expressions.size(); ++e) {
            const Labels own = ours(document, expressions[e]);
            ++compared;
            const std::size_t f = expressions.size() + e;
            const Labels ownFiltered = own != judged[e] ? ours(document, filtered[e]) : Labels();
            if (own != judged[e] &&
                (libxml2OutOfOrder(text, own, judged[e]) || libxml2OutOfOrder(text, ownFiltered, judged[f]) ||
                 libxml2FiltersNamespacesInItsOrder(ownFiltered, judged[f]) ||
                 libxml2LeavesOutTheDocument(expressions[e], own, judged[e]))) {
                ++deviations;
                continue;
            }
            if (own != judged[e] && ++differ <= 25) {
                ADD_FAILURE() << text << "\n"
                              << expressions[e] << "\nours:    " << joined(own) << "\nlibxml2: " << joined(judged[e]);
            }
        }
    }
    EXPECT_EQ(differ, 0u) << "of " << compared;
    EXPECT_EQ(compared, 3000u);
    // A few, not a way round every difference.
    EXPECT_LT(deviations, compared / 50);
}

}  // namespace
