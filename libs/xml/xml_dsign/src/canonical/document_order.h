#pragma once

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

namespace korvo::plugin::xml::internal {

// The first element of the subtree of `start` (itself included), in document order, that `wanted(element)` accepts;
// none without one. A loop rather than recursion: the depth of a document is the sender's choice.
template <typename Wanted>
const xercesc::DOMElement* firstElement(const xercesc::DOMNode* start, Wanted&& wanted) {
    for (const xercesc::DOMNode* node = start; node != nullptr;) {
        if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
            const auto* element = static_cast<const xercesc::DOMElement*>(node);
            if (wanted(element)) {
                return element;
            }
        }
        if (node->getFirstChild() != nullptr) {
            node = node->getFirstChild();
            continue;
        }
        while (node != start && node->getNextSibling() == nullptr) {
            node = node->getParentNode();
        }
        node = node == start ? nullptr : node->getNextSibling();
    }
    return nullptr;
}

}  // namespace korvo::plugin::xml::internal
