#pragma once

#include "xml_document/xml_text.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMNode;
XERCES_CPP_NAMESPACE_END

// XPath's data model of a Xerces DOM, as one evaluation sees it.
namespace korvo::plugin::xml::xpath {

using Index = std::uint32_t;
inline constexpr Index noIndex = UINT32_MAX;

enum class NodeKind : std::uint8_t { root, element, attribute, text, comment, instruction, namespaceNode };

// A node of an evaluation: an entry of the model, or (sub > 0) the sub-th namespace node of the element entry. Nodes
// compare in document order: an element, its namespace nodes, its attributes, its children.
struct Node {
    Index index = 0;
    std::uint32_t sub = 0;

    std::uint64_t key() const { return (std::uint64_t(index) << 32) | sub; }
    bool operator<(const Node& other) const { return key() < other.key(); }
    bool operator==(const Node& other) const { return key() == other.key(); }
    bool operator!=(const Node& other) const { return key() != other.key(); }
};

// The nodes of a document in document order, each with its parent, the end of its subtree and its interned names,
// made in one walk of the DOM: an axis is a range or a jump, and document order is the order of the entries. Text
// and CDATA siblings are one text node, as XPath sees them; namespace declarations are no attributes, and the
// DOCTYPE is no node. The DOM must not change while the model is in use.
class Model {
public:
    explicit Model(const xercesc::DOMNode* document);

    struct Entry {
        const xercesc::DOMNode* node;  // the DOM node; of a text node, its first DOM node
        Index parent;                  // the owner element of an attribute; noIndex for the root
        Index end;                     // one past the subtree, attributes included
        Index content;                 // the first entry after the attributes: the first child where below `end`
        std::uint32_t space;           // interned namespace URI of an element or attribute
        std::uint32_t local;           // interned local name of an element or attribute
        NodeKind kind;
    };

    // A namespace declaration: the element it is on, the prefix it declares (interned; the empty string for the
    // default namespace) and the namespace, empty where it undeclares the default one.
    struct Declaration {
        Index element;
        std::uint32_t prefix;
        std::u16string_view uri;
    };

    std::size_t size() const { return entries_.size(); }
    const Entry& operator[](Index index) const { return entries_[index]; }
    // The entry of a DOM node: the root, an element or an attribute; noIndex for another.
    Index indexOf(const xercesc::DOMNode* node) const;
    // The id of a string interned as a name or namespace of the document; 0 when no name of it is that string.
    std::uint32_t idOf(std::u16string_view text) const;
    // 1: the id of no namespace.
    static constexpr std::uint32_t noSpace = 1;
    // The id of the prefix "xml", interned in every model.
    static constexpr std::uint32_t xmlPrefix = 2;
    std::u16string_view interned(std::uint32_t id) const { return strings_[id]; }
    // How many strings are interned: every id is below it.
    std::size_t internedCount() const { return strings_.size(); }
    // The namespace declarations of every element, in document order; of one element, in the reverse order of its
    // attributes, the order of its namespace nodes (as libxml2 gives them).
    const std::vector<Declaration>& declarations() const { return declarations_; }
    // The range of declarations() that the element makes.
    std::pair<const Declaration*, const Declaration*> declarationsOf(Index element) const;
    // Nodes and characters of text, attribute values, comments, instructions and namespace declarations (whose
    // namespace nodes every element below holds): the size that bounds the work of an evaluation.
    std::size_t units() const { return units_; }

    // The text of a text, attribute, comment or instruction entry, chunk by chunk (a text node in its DOM pieces):
    // visit(std::u16string_view) returns false to stop; false when stopped.
    template <typename Visit>
    bool eachChunk(Index index, Visit&& visit) const;

private:
    std::uint32_t intern(const XMLCh* text);
    void add(const xercesc::DOMNode* node, NodeKind kind, Index parent);
    void addAttributes(const xercesc::DOMNode* element, Index at);

    std::vector<Entry> entries_;
    std::vector<Declaration> declarations_;
    std::vector<std::u16string_view> strings_;  // into the DOM's pool
    std::unordered_map<std::u16string_view, std::uint32_t> ids_;
    std::unordered_map<const XMLCh*, std::uint32_t> pooled_;
    std::size_t units_ = 0;
};

// The DOM's text of one piece of a text node.
std::u16string_view domText(const xercesc::DOMNode* node);
// The next DOM sibling that continues a text node, or none.
const xercesc::DOMNode* nextTextPiece(const xercesc::DOMNode* node);

template <typename Visit>
bool Model::eachChunk(Index index, Visit&& visit) const {
    const Entry& entry = entries_[index];
    if (entry.kind != NodeKind::text) {
        return visit(domText(entry.node));
    }
    for (const xercesc::DOMNode* piece = entry.node; piece != nullptr; piece = nextTextPiece(piece)) {
        if (!visit(domText(piece))) {
            return false;
        }
    }
    return true;
}

}  // namespace korvo::plugin::xml::xpath
