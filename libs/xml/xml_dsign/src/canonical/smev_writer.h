#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvo::plugin::xml::internal {

// The bytes of the SMEV canonical form (see XSECCanonSMEV) from the elements, attributes and text of a document as
// they come, whether from a walk over a DOM or from a parser reading a stream.
class SmevWriter {
public:
    struct Attribute {
        std::u16string_view uri;  // empty: a plain attribute
        std::u16string_view localName;
        std::u16string_view value;
        unsigned long long number = 0;
    };

    explicit SmevWriter(std::string& out) : out_(out) {}

    // A start tag: the element's namespace (never empty) and local name, and its attributes without the namespace
    // declarations, in any order.
    void startElement(std::u16string_view uri, std::u16string_view localName, std::vector<Attribute>& attributes);
    void endElement(std::u16string_view localName);
    // One text node whole: written unless it holds blanks only.
    void text(std::u16string_view text);

private:
    // An open element: where its own declarations begin, and its prefix number.
    struct Scope {
        std::size_t begin;
        unsigned long long number;
    };

    // The number of the prefix in scope for the namespace; a new one, declared in the innermost scope and added to
    // `made`, when there is none.
    unsigned long long prefixFor(std::u16string_view uri, std::vector<unsigned long long>& made);

    std::string& out_;
    unsigned long long counter_ = 0;
    // The generated declarations in scope, outermost first (where they stay while in scope), and the same by
    // namespace: a lookup costs the same however many namespaces are in scope.
    std::deque<std::u16string> declarations_;
    std::unordered_map<std::u16string_view, unsigned long long> inScope_;
    std::vector<Scope> scopes_;
    std::vector<unsigned long long> made_;
};

}  // namespace korvo::plugin::xml::internal
