/*
 * Finds which elements carry an Id value and how many do, so that a value becomes a DOM ID just
 * when it is unambiguous. IdIndex walks a loaded DOM with nextElement, while IdCounter counts from
 * SAX attributes as a document is read; both use isIdName and count an element once per value,
 * which keeps their numbers comparable. markId joins the two, taking the element from the index
 * and the count from the whole document where one is given.
 */
#include "dom/id_index.h"

#include "xml_document/xml_text.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/sax2/Attributes.hpp>

#include <algorithm>

namespace korvo::plugin::xml::internal {
using xercesc::DOMElement;

// Steps in document order: first child, else the next sibling of the element or of its nearest
// ancestor that has one. The climb ends at the document node, so a walk begun lower down does not
// stay within its subtree.
DOMElement* nextElement(const DOMElement* element) {
    if (DOMElement* child = element->getFirstElementChild()) {
        return child;
    }
    for (const xercesc::DOMNode* at = element; at != nullptr && at->getNodeType() == xercesc::DOMNode::ELEMENT_NODE;
         at = at->getParentNode()) {
        if (DOMElement* sibling = static_cast<const DOMElement*>(at)->getNextElementSibling()) {
            return sibling;
        }
    }
    return nullptr;
}

IdIndex::IdIndex(xercesc::DOMDocument* document) {
    for (DOMElement* element = document->getDocumentElement(); element != nullptr; element = nextElement(element)) {
        xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
        const XMLSize_t count = attributes != nullptr ? attributes->getLength() : 0;
        for (XMLSize_t i = 0; i < count; ++i) {
            const xercesc::DOMNode* attribute = attributes->item(i);
            if (!isIdName(attribute->getNodeName())) {
                continue;
            }
            Carriers& carriers = values_[attribute->getNodeValue()];
            // An element with both Id="a" and ID="a" is one carrier. Looking at the last entry is
            // enough, because the attributes of one element are handled together.
            if (carriers.elements.empty() || carriers.elements.back() != element) {
                carriers.elements.push_back(element);
            }
        }
    }
}

const IdIndex::Carriers* IdIndex::find(std::u16string_view value) const {
    const auto found = values_.find(std::u16string(value));
    return found == values_.end() ? nullptr : &found->second;
}

IdIndex::IdIndex(xercesc::DOMDocument* document, const Counts& whole) : IdIndex(document) {
    // Keeps a pointer, so the counts have to outlive the index.
    whole_ = &whole;
}

std::size_t IdIndex::count(std::u16string_view value) const {
    // The counts of the whole take precedence: a value found once in this document but twice in
    // the whole gives 2, and markId leaves it alone.
    if (whole_ != nullptr) {
        const auto found = whole_->find(std::u16string(value));
        return found != whole_->end() ? found->second : 0;
    }
    const Carriers* carriers = find(value);
    return carriers != nullptr ? carriers->elements.size() : 0;
}

bool isIdName(std::u16string_view qname) {
    // The prefix is ignored whatever its namespace: "wsu:Id" and "xml:id" match, "iD" does not.
    const std::size_t colon = qname.rfind(u':');
    const std::u16string_view local = colon == std::u16string_view::npos ? qname : qname.substr(colon + 1);
    return local == u"Id" || local == u"ID" || local == u"id";
}

void markId(const IdIndex& ids, std::u16string_view value) {
    const IdIndex::Carriers* carriers = ids.find(value);
    if (carriers == nullptr || ids.count(value) != 1) {
        return;
    }
    DOMElement* element = carriers->elements.front();
    xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
        auto* attribute = static_cast<xercesc::DOMAttr*>(attributes->item(i));
        if (isIdName(attribute->getNodeName()) && value == attribute->getValue()) {
            // The flag makes the attribute an ID for the DOM, so getElementById finds the element
            // without a DTD or schema.
            element->setIdAttributeNode(attribute, true);
        }
    }
}

void IdCounter::count(const xercesc::Attributes& attributes, std::u16string_view only) {
    // The entries are views into the parser's attributes, good for this call alone, so the list
    // starts anew with each element.
    carried_.clear();
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
        // With a value asked for, any other value is passed over by its first units.
        if (!only.empty() && !isText(attributes.getValue(i), only)) {
            continue;
        }
        const std::u16string_view value(attributes.getValue(i));
        // An element repeating a value under two names adds 1: Id="x" with wsu:Id="x" raises the
        // count of "x" once.
        if (!isIdName(attributes.getQName(i)) || std::find(carried_.begin(), carried_.end(), value) != carried_.end()) {
            continue;
        }
        carried_.push_back(value);
        ++counts_[std::u16string(value)];
    }
}

}  // namespace korvo::plugin::xml::internal
