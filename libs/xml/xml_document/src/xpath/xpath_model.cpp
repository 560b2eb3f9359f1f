/*
 * Flattens a DOM document into one array of entries in document order, so that a subtree is a
 * range of indexes. An element is followed by its attributes, then its content; namespace
 * declarations go to a list of their own, sorted by element. Names and namespaces become small
 * numbers that can be compared without reading text. The constructor fills everything in one walk,
 * and the other public lookups only read. Strings are kept as views into the DOM, so the document
 * must outlive the model and stay unchanged.
 */
#include "xpath_model.h"

#include "xml_document/xml_text.h"

#include <xercesc/dom/DOM.hpp>

#include <algorithm>

namespace korvo::plugin::xml::xpath {

using xercesc::DOMNode;

namespace {

bool textPiece(const DOMNode* node) {
    const auto type = node->getNodeType();
    return type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE;
}

// Xerces gives no local name to nodes made without namespace support; their whole name serves
// instead.
const XMLCh* localNameOf(const DOMNode* node) {
    const XMLCh* local = node->getLocalName();
    return local != nullptr ? local : node->getNodeName();
}

}  // namespace

std::u16string_view domText(const DOMNode* node) {
    return internal::textOf(node->getNodeValue());
}

const DOMNode* nextTextPiece(const DOMNode* node) {
    const DOMNode* next = node->getNextSibling();
    return next != nullptr && textPiece(next) ? next : nullptr;
}

Model::Model(const DOMNode* document) {
    strings_ = {std::u16string_view(), std::u16string_view(), u"xml"};
    ids_.emplace(std::u16string_view(), noSpace);
    ids_.emplace(u"xml", xmlPrefix);
    add(document, NodeKind::root, noIndex);
    // Open elements as entries; the DOM node whose children are walked is that of the last one.
    std::vector<Index> open{0};
    const DOMNode* node = document->getFirstChild();
    // A stack of its own replaces recursion, so deep nesting does not use up the call stack. For
    // <a><b/>x</a> the entries are root 0, a 1, b 2 and the text 3; closing b sets its end to 3,
    // then a and the root get 4.
    while (!open.empty()) {
        if (node == nullptr) {
            const Index closed = open.back();
            open.pop_back();
            entries_[closed].end = static_cast<Index>(entries_.size());
            node = open.empty() ? nullptr : entries_[closed].node->getNextSibling();
            continue;
        }
        const Index parent = open.back();
        switch (node->getNodeType()) {
            case DOMNode::ELEMENT_NODE: {
                const auto element = static_cast<Index>(entries_.size());
                add(node, NodeKind::element, parent);
                addAttributes(node, element);
                open.push_back(element);
                node = node->getFirstChild();
                // Goes back to the loop and skips the step to the next sibling below, which would
                // pass over the children.
                continue;
            }
            case DOMNode::TEXT_NODE:
            case DOMNode::CDATA_SECTION_NODE: {
                std::size_t length = 0;
                const DOMNode* last = node;
                for (const DOMNode* piece = node; piece != nullptr; piece = nextTextPiece(piece)) {
                    length += domText(piece).size();
                    last = piece;
                }
                // Adjacent text and CDATA form one entry, known by its first piece; the rest is
                // reached through nextTextPiece(). A run without any characters gets no entry.
                if (length > 0) {
                    add(node, NodeKind::text, parent);
                    units_ += length;
                }
                node = last;
                break;
            }
            case DOMNode::COMMENT_NODE:
                add(node, NodeKind::comment, parent);
                units_ += domText(node).size();
                break;
            case DOMNode::PROCESSING_INSTRUCTION_NODE:
                add(node, NodeKind::instruction, parent);
                units_ += domText(node).size();
                break;
            default:
                break;
        }
        node = node->getNextSibling();
    }
    units_ += entries_.size();
}

// A null and an empty text both give noSpace, so a missing namespace equals an empty one. Other
// texts must end in a null character.
std::uint32_t Model::intern(const XMLCh* text) {
    if (text == nullptr) {
        return noSpace;
    }
    // Xerces keeps one copy of each name and namespace of a parsed document: most are found by their address.
    const auto pooled = pooled_.find(text);
    if (pooled != pooled_.end()) {
        return pooled->second;
    }
    const std::u16string_view string(text);
    // The number given to a new text is its place in strings_, so the text must be appended
    // exactly when the map took it.
    const auto [found, added] = ids_.emplace(string, static_cast<std::uint32_t>(strings_.size()));
    if (added) {
        strings_.push_back(string);
    }
    pooled_.emplace(text, found->second);
    return found->second;
}

void Model::add(const DOMNode* node, NodeKind kind, Index parent) {
    const auto index = static_cast<Index>(entries_.size());
    Entry entry{node, parent, index + 1, index + 1, noSpace, 0, kind};
    if (kind == NodeKind::element || kind == NodeKind::attribute) {
        entry.space = intern(node->getNamespaceURI());
        entry.local = intern(localNameOf(node));
    } else if (kind == NodeKind::instruction) {
        entry.local = intern(node->getNodeName());
    }
    entries_.push_back(entry);
}

void Model::addAttributes(const DOMNode* element, Index at) {
    const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    const std::size_t declared = declarations_.size();
    for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
        const DOMNode* attribute = attributes->item(i);
        // A namespace declaration is no attribute in XPath's data model: a namespace node of the element and its
        // descendants.
        std::u16string_view prefix;
        if (internal::isNamespaceDeclaration(attribute, &prefix)) {
            // intern() reads up to the null character, so the prefix has to reach to the end of
            // its string.
            declarations_.push_back({at, intern(prefix.empty() ? nullptr : prefix.data()), domText(attribute)});
            units_ += prefix.size() + declarations_.back().uri.size();
        } else {
            add(attribute, NodeKind::attribute, at);
            units_ += domText(attribute).size();
        }
    }
    // Reverses only what this element added. Elements stay in ascending order, which the binary
    // search in declarationsOf() needs.
    std::reverse(declarations_.begin() + static_cast<std::ptrdiff_t>(declared), declarations_.end());
    // Must follow the last attribute and precede the first child, as content divides the two. The
    // entry is reached by index because add() may move the array.
    entries_[at].content = static_cast<Index>(entries_.size());
}

Index Model::indexOf(const DOMNode* node) const {
    // A linear search. Namespace declarations and later pieces of a text run have no entry, so
    // they give noIndex.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].node == node) {
            return static_cast<Index>(i);
        }
    }
    return noIndex;
}

std::pair<const Model::Declaration*, const Model::Declaration*> Model::declarationsOf(Index element) const {
    const auto first =
        std::lower_bound(declarations_.begin(), declarations_.end(), element,
                         [](const Declaration& declaration, Index at) { return declaration.element < at; });
    auto last = first;
    while (last != declarations_.end() && last->element == element) {
        ++last;
    }
    // A half-open range, with both pointers equal when the element declares nothing. Offsets from
    // data() avoid dereferencing an end iterator.
    return {declarations_.data() + (first - declarations_.begin()),
            declarations_.data() + (last - declarations_.begin())};
}

std::uint32_t Model::idOf(std::u16string_view text) const {
    const auto found = ids_.find(text);
    return found == ids_.end() ? 0 : found->second;
}

}  // namespace korvo::plugin::xml::xpath
