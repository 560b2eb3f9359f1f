#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class XSECXPathNodeList;

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// Whether the attribute declares a namespace, and the prefix it declares ("" for the default namespace): one in the
// xmlns namespace, or, made without namespace support (setAttribute), one named "xmlns" or "xmlns:" and a prefix. A
// plain attribute whose name merely starts with "xmlns" ("xmlnsСумма") is content, as it is to libxml2.
bool isNamespaceDeclaration(const xercesc::DOMNode* attribute, std::u16string_view* prefix = nullptr);

// Exclusive XML Canonicalization 1.0, with or without comments and with an inclusive prefix list, of a node and its
// subtree or of the part of a document that a node list of the library selects (what the enveloped-signature
// transform leaves). It writes the form the recommendation defines and libxml2 computes.
//
// It stands in for xml-security-c's own exclusive canonicaliser, which weighs every namespace declaration in scope at
// every element (a thousand declarations on the document element cost seconds per thousand elements, which a page can
// send) and writes the empty default namespace where the recommendation does not. This one takes the namespaces an
// element and its attributes use from their own names and remembers what its output ancestors rendered, so its work
// grows with the document alone, however deep it nests and however many namespaces are in scope.
class ExclusiveCanonicalizer {
public:
    struct Setup {
        xercesc::DOMNode* start = nullptr;              // the document, or the node whose subtree is written
        const XSECXPathNodeList* selection = nullptr;   // when set, only the nodes it holds are written
        bool comments = false;                          // comments are written
        std::vector<std::u16string> inclusivePrefixes;  // handled as inclusive canonical XML does; "" the default
    };

    explicit ExclusiveCanonicalizer(Setup setup);
    ExclusiveCanonicalizer(const ExclusiveCanonicalizer&) = delete;
    ExclusiveCanonicalizer& operator=(const ExclusiveCanonicalizer&) = delete;

    // Up to `size` further bytes of the UTF-8 form; 0 at the end.
    std::size_t read(char* buffer, std::size_t size);

private:
    // An element entered and not yet left.
    struct Level {
        bool written;          // in the output
        std::size_t rendered;  // entries of `renderedUndo_` when it was entered
        std::size_t declared;  // entries of `declaredUndo_` when it was entered
    };
    // The values a prefix has: rendered (or in effect) at output elements, or declared for a prefix of the inclusive
    // list; innermost last.
    using Bindings = std::unordered_map<std::u16string_view, std::vector<const XMLCh*>>;
    // A declaration of a listed prefix, with the depth of its element (0: above the start node).
    struct Declared {
        std::u16string_view prefix;
        std::size_t depth;
    };

    // A namespace declaration to write.
    struct Rendered {
        std::string prefix;
        const XMLCh* uri;
    };

    static const XMLCh* innermost(const Bindings& bindings, std::u16string_view prefix);
    bool listed(std::u16string_view prefix) const;
    void step();
    void enter(xercesc::DOMNode* node);
    void leave(xercesc::DOMNode* node);
    void startTag(xercesc::DOMElement* element);
    void declareListed(xercesc::DOMElement* element, bool seed);
    // The prefixes of a start tag already decided.
    using Handled = std::unordered_set<std::u16string_view>;
    void renderListed(Handled& handled);
    void renderUsed(std::u16string_view prefix, const XMLCh* uri, Handled& handled);
    void render(std::u16string_view prefix, const XMLCh* uri);
    bool selected(const xercesc::DOMNode* node) const;

    Setup setup_;
    std::unordered_set<std::u16string_view> listed_;  // of `setup_`, which stays where it is
    xercesc::DOMNode* node_;
    bool entering_ = true;
    bool done_ = false;
    bool afterDocumentElement_ = false;
    std::string pending_;
    std::size_t offset_ = 0;
    std::vector<Level> open_;
    std::vector<std::size_t> writtenDepths_;  // of the output elements open, by their place in `open_`
    Bindings rendered_;
    std::vector<std::u16string_view> renderedUndo_;
    Bindings declared_;
    std::vector<Declared> declaredUndo_;
    std::vector<Rendered> namespaces_;  // of the start tag being written
};

}  // namespace korvo::plugin::xml::internal
