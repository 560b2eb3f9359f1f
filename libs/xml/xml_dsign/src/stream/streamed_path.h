#pragma once

#include "xml_document/xpath_expression.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The XPaths of signing requests that a document read as a stream answers as it goes, as XmlDocument::elementRequest
// answers them on the parsed document: a location path from the root of child ("/") and descendant ("//") steps,
// each a name test ("name", in no namespace; "prefix:name"; "*"; "prefix:*") with at most one predicate comparing an
// attribute ("@name" or "@prefix:name") with a literal. A prefix means the namespace of its first declaration in the
// document, in document order, as the request's XPath resolves it; the prefix xml is bound by definition. The path is
// the parse tree of the one XPath reader (xpath::parse), never the text read again.
namespace korvo::plugin::xml::internal {

class StreamedPath {
public:
    // What a start tag is to the path.
    enum class Match { no, yes, unknown };

    // An attribute as the parser reports it: namespace URI (empty: none), local name, value.
    struct Attribute {
        std::u16string_view uri;
        std::u16string_view localName;
        std::u16string_view value;
    };

    // None when the expression is not of that form, or has 64 steps or more: what each open element has matched is
    // a 64-bit mask with one bit per step and bit 0 for the document node.
    static std::optional<StreamedPath> of(const xpath::Expr& expression);
    // The same for an expression's text; none also for one that XPath refuses.
    static std::optional<StreamedPath> parse(const std::u16string& expression);

    // The declarations the document makes, in document order, before the start tags they stand on are tested.
    void declare(std::u16string_view prefix, std::u16string_view uri);
    // Whether the element matches the whole path; unknown when that depends on a prefix not declared yet (XPath
    // takes it from a declaration further on). Every start tag is tested, every end tag told.
    Match startElement(std::u16string_view uri, std::u16string_view localName,
                       const std::vector<Attribute>& attributes);
    void endElement();
    // Whether an element inside the one whose start tag was tested last (and is still open) can match the path, or
    // leave it unknown: whether any step can be tested there.
    bool reachesBelow() const;

private:
    struct Step {
        bool descendant = false;
        std::u16string prefix;  // of the name test; empty: none
        std::u16string local;   // "*": any
        bool predicate = false;
        std::u16string attributePrefix;
        std::u16string attributeLocal;
        std::u16string value;
    };
    // Per open element (the document node first): the steps matched up to it, and those matched at it or above.
    struct Level {
        unsigned long long matched;
        unsigned long long above;
    };

    Match test(const Step& step, std::u16string_view uri, std::u16string_view localName,
               const std::vector<Attribute>& attributes) const;
    // The namespace of the prefix's first declaration; none before it.
    const std::u16string* resolve(std::u16string_view prefix) const;

    std::vector<Step> steps_;
    std::vector<Level> levels_{{1, 1}};
    std::vector<std::pair<std::u16string, std::u16string>> prefixes_;
};

}  // namespace korvo::plugin::xml::internal
