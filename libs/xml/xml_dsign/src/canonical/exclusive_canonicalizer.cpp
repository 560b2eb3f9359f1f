#include "canonical/exclusive_canonicalizer.h"

#include "canonical/inclusive11_apex.h"

#include "xml_document/xml_text.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/utils/XSECXPathNodeList.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvo::plugin::xml::internal {
namespace {

using xercesc::DOMNode;

// Whether the walk starts inside the document element: at a node whose parent is neither missing nor the document.
// Nodes outside it are set off by line breaks.
bool startsInside(const DOMNode* start) {
    if (start == nullptr || start->getNodeType() == DOMNode::DOCUMENT_NODE) {
        return false;
    }
    const DOMNode* parent = start->getParentNode();
    return parent == nullptr || parent->getNodeType() != DOMNode::DOCUMENT_NODE;
}

// The namespace declarations an element makes.
void declarationsOf(const xercesc::DOMElement* element, std::vector<CanonicalTag::Declaration>& declarations) {
    const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    const XMLSize_t count = attributes != nullptr ? attributes->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        const DOMNode* attribute = attributes->item(i);
        std::u16string_view prefix;
        if (isNamespaceDeclaration(attribute, &prefix)) {
            declarations.push_back({prefix, textOf(attribute->getNodeValue())});
        }
    }
}

// A node list walked from the document starts instead at the one element above all it selects, where there is one:
// nothing outside that element is selected or writes anything. An enveloped signature's Reference "#id" selects its
// element less the signature, and a register of many entries, each signed so, was walked whole for each signature.
// Attributes head nothing: an element's are written with it, and the list holds its ancestors' namespace declarations,
// which an element left out never writes.
CanonicalizerSetup narrowed(CanonicalizerSetup setup) {
    const XSECXPathNodeList* selection = setup.selection;
    // A set that holds the document itself (Reference "") has nothing to narrow: no pass over it.
    if (selection == nullptr || setup.start == nullptr || setup.start->getNodeType() != DOMNode::DOCUMENT_NODE ||
        selection->hasNode(setup.start)) {
        return setup;
    }
    const DOMNode* top = nullptr;
    for (const DOMNode* node = selection->getFirstNode(); node != nullptr; node = selection->getNextNode()) {
        if (node->getNodeType() == DOMNode::ATTRIBUTE_NODE) {
            continue;
        }
        const DOMNode* parent = node->getParentNode();
        if (parent != nullptr && selection->hasNode(parent)) {
            continue;
        }
        // A node whose parent is not selected heads a selected part: with two of them, the document is walked.
        if (top != nullptr) {
            return setup;
        }
        top = node;
    }
    if (top != nullptr && top->getNodeType() == DOMNode::ELEMENT_NODE) {
        setup.start = const_cast<DOMNode*>(top);
    }
    return setup;
}

}  // namespace

ExclusiveCanonicalizer::ExclusiveCanonicalizer(Setup setup)
    : setup_(narrowed(std::move(setup))),
      node_(setup_.start),
      bytes_(pending_, true),
      rendering_(bytes_, setup_.inclusivePrefixes, startsInside(setup_.start), setup_.form != Setup::Form::exclusive) {
    done_ = node_ == nullptr;
    if (done_ || !listing()) {
        return;
    }
    // What the start node's ancestors declare for the listed prefixes is in scope at the first output element.
    std::vector<xercesc::DOMElement*> ancestors;
    for (DOMNode* at = node_->getParentNode(); at != nullptr && at->getNodeType() == DOMNode::ELEMENT_NODE;
         at = at->getParentNode()) {
        ancestors.push_back(static_cast<xercesc::DOMElement*>(at));
    }
    std::vector<CanonicalTag::Declaration> declarations;
    for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
        declarationsOf(*ancestor, declarations);
    }
    rendering_.declaredAbove(declarations);
}

std::size_t ExclusiveCanonicalizer::read(char* buffer, std::size_t size) {
    while (offset_ == pending_.size() && !done_) {
        pending_.clear();
        offset_ = 0;
        step();
    }
    const std::size_t count = std::min(size, pending_.size() - offset_);
    std::memcpy(buffer, pending_.data() + offset_, count);
    offset_ += count;
    return count;
}

void ExclusiveCanonicalizer::step() {
    if (entering_) {
        enter(node_);
        const auto type = node_->getNodeType();
        const bool parent =
            type == DOMNode::ELEMENT_NODE || type == DOMNode::DOCUMENT_NODE || type == DOMNode::ENTITY_REFERENCE_NODE;
        if (parent && node_->getFirstChild() != nullptr) {
            node_ = node_->getFirstChild();
        } else {
            entering_ = false;
        }
        return;
    }
    leave(node_);
    if (node_ == setup_.start) {
        done_ = true;
    } else if (DOMNode* sibling = node_->getNextSibling()) {
        node_ = sibling;
        entering_ = true;
    } else {
        node_ = node_->getParentNode();
    }
}

bool ExclusiveCanonicalizer::listing() const {
    return setup_.form != Setup::Form::exclusive || !setup_.inclusivePrefixes.empty();
}

bool ExclusiveCanonicalizer::selected(const DOMNode* node) const {
    return setup_.selection == nullptr || setup_.selection->hasNode(node);
}

void ExclusiveCanonicalizer::enter(DOMNode* node) {
    switch (node->getNodeType()) {
        case DOMNode::ELEMENT_NODE:
            startElement(static_cast<xercesc::DOMElement*>(node));
            break;
        case DOMNode::TEXT_NODE:
        case DOMNode::CDATA_SECTION_NODE:
            if (selected(node)) {
                const std::u16string_view text = textOf(node->getNodeValue());
                rendering_.text(text.data(), text.size());
            }
            break;
        case DOMNode::COMMENT_NODE:
            if (setup_.comments && selected(node)) {
                const std::u16string_view text = textOf(node->getNodeValue());
                rendering_.comment(text.data(), text.size());
            }
            break;
        case DOMNode::PROCESSING_INSTRUCTION_NODE:
            if (selected(node)) {
                rendering_.instruction(node->getNodeName(), node->getNodeValue());
            }
            break;
        default:
            break;
    }
}

void ExclusiveCanonicalizer::leave(DOMNode* node) {
    if (node->getNodeType() == DOMNode::ELEMENT_NODE) {
        rendering_.endElement(textOf(node->getNodeName()));
    }
}

void ExclusiveCanonicalizer::startElement(xercesc::DOMElement* element) {
    element_.clear(textOf(element->getNodeName()), textOf(element->getPrefix()), textOf(element->getNamespaceURI()));
    element_.written = selected(element);
    const bool listing = this->listing();
    xercesc::DOMNamedNodeMap* map = element->getAttributes();
    const XMLSize_t count = map != nullptr && (element_.written || listing) ? map->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        const DOMNode* attribute = map->item(i);
        std::u16string_view prefix;
        if (isNamespaceDeclaration(attribute, &prefix)) {
            if (listing) {
                element_.declarations.push_back({prefix, textOf(attribute->getNodeValue())});
            }
        } else if (element_.written && selected(attribute)) {
            const XMLCh* local =
                attribute->getLocalName() != nullptr ? attribute->getLocalName() : attribute->getNodeName();
            element_.attributes.push_back({textOf(attribute->getNodeName()), textOf(attribute->getNamespaceURI()),
                                           textOf(local), textOf(attribute->getNodeValue())});
        }
    }
    if (element_.written && !apexWritten_) {
        apexWritten_ = true;
        if (setup_.form != Setup::Form::exclusive) {
            inheritXmlAttributes(element, setup_.selection, setup_.form == Setup::Form::inclusive11,
                                 element_.attributes, base_);
        }
    }
    if (setup_.form == Setup::Form::inclusive11) {
        // libxml2's Canonical XML 1.1 writes no empty xml:base, the apex's joined value or any element's own, where
        // the recommendation writes one: the signatures it makes and checks are over its form.
        const auto empty = [](const CanonicalTag::Attribute& attribute) {
            return attribute.uri == xmlNamespace && attribute.localName == u"base" && attribute.value.empty();
        };
        element_.attributes.erase(std::remove_if(element_.attributes.begin(), element_.attributes.end(), empty),
                                  element_.attributes.end());
    }
    rendering_.startElement(element_);
}

}  // namespace korvo::plugin::xml::internal
