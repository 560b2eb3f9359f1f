/*
 * Extends the attribute list of an element that starts a canonicalised subset with what its
 * left-out ancestors contribute in the XML namespace. The ancestors are gathered once, innermost
 * first, and the rules of both versions walk them in that order, so the first hit is the nearest.
 * Version 1.0 copies whatever the element lacks, while 1.1 copies two names and replaces xml:base
 * by a joined value. The list holds views, into the DOM's strings or the caller's `base`, so both
 * must stay unchanged while the list is in use.
 */
#include "canonical/inclusive11_apex.h"

#include "canonical/base_fixup.h"

#include "xml_document/xml_text.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/utils/XSECXPathNodeList.hpp>

#include <algorithm>
#include <optional>

namespace korvo::plugin::xml::internal {
namespace {

using xercesc::DOMElement;
using xercesc::DOMNode;

// The left-out element ancestors of the element, innermost first, up to the nearest written one.
std::vector<const DOMElement*> omittedAncestors(const DOMElement* element, const XSECXPathNodeList* selection) {
    std::vector<const DOMElement*> omitted;
    // With a null selection no ancestor counts as written, so the walk runs through the outermost
    // element. The node type check ends it at a document or fragment node and is what makes the
    // cast below valid.
    for (const DOMNode* at = element->getParentNode(); at != nullptr && at->getNodeType() == DOMNode::ELEMENT_NODE;
         at = at->getParentNode()) {
        if (selection != nullptr && selection->hasNode(at)) {
            break;
        }
        omitted.push_back(static_cast<const DOMElement*>(at));
    }
    return omitted;
}

const DOMNode* xmlAttribute(const DOMElement* element, const XMLCh* local) {
    return element->getAttributeNodeNS(xmlNamespace.data(), local);
}

// The attributes in the XML namespace of the element, as the canonical form lists attributes.
std::vector<CanonicalTag::Attribute> xmlAttributesOf(const DOMElement* element) {
    std::vector<CanonicalTag::Attribute> found;
    const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
        const DOMNode* attribute = attributes->item(i);
        if (textOf(attribute->getNamespaceURI()) == xmlNamespace) {
            found.push_back({textOf(attribute->getNodeName()), xmlNamespace, textOf(attribute->getLocalName()),
                             textOf(attribute->getNodeValue())});
        }
    }
    return found;
}

bool carries(const std::vector<CanonicalTag::Attribute>& attributes, std::u16string_view localName) {
    return std::any_of(attributes.begin(), attributes.end(), [localName](const CanonicalTag::Attribute& attribute) {
        return attribute.uri == xmlNamespace && attribute.localName == localName;
    });
}

// Canonical XML 1.0: every attribute in the XML namespace from the nearest ancestor that carries it.
void inherit10(const std::vector<const DOMElement*>& omitted, std::vector<CanonicalTag::Attribute>& attributes) {
    for (const DOMElement* ancestor : omitted) {
        for (const CanonicalTag::Attribute& attribute : xmlAttributesOf(ancestor)) {
            // The list grows during the walk, so a value taken from a nearer ancestor blocks the
            // farther ones: with xml:lang "de" on the parent and "en" on the grandparent, "de" is
            // added first and "en" is then skipped.
            if (!carries(attributes, attribute.localName)) {
                attributes.push_back(attribute);
            }
        }
    }
}

// Canonical XML 1.1: xml:lang and xml:space from the nearest ancestor that carries them, the joined xml:base.
void inherit11(const std::vector<const DOMElement*>& omitted, std::vector<CanonicalTag::Attribute>& attributes,
               std::u16string& base) {
    std::optional<std::u16string_view> ownBase;
    const auto own = std::find_if(attributes.begin(), attributes.end(), [](const CanonicalTag::Attribute& attribute) {
        return attribute.uri == xmlNamespace && attribute.localName == u"base";
    });
    if (own != attributes.end()) {
        // The view is copied out before the erase, which shifts later entries into this slot. An
        // empty xml:base still sets the optional, so it stays distinct from an absent one.
        ownBase = own->value;
        attributes.erase(own);
    }
    for (const XMLCh* inherited : {u"lang", u"space"}) {
        // Presence alone decides: even an empty value on the apex keeps the ancestors' value out.
        if (carries(attributes, inherited)) {
            continue;
        }
        for (const DOMElement* ancestor : omitted) {
            if (const DOMNode* found = xmlAttribute(ancestor, inherited)) {
                attributes.push_back(
                    {textOf(found->getNodeName()), xmlNamespace, textOf(inherited), textOf(found->getNodeValue())});
                break;
            }
        }
    }
    std::vector<std::u16string_view> bases;
    for (const DOMElement* ancestor : omitted) {
        if (const DOMNode* found = xmlAttribute(ancestor, u"base")) {
            bases.push_back(textOf(found->getNodeValue()));
        }
    }
    if (std::optional<std::u16string> joined = fixedBase(ownBase, bases)) {
        // The joined string moves into the caller's `base` first, since the entry added next only
        // views it and `joined` ends with this block.
        base = std::move(*joined);
        attributes.push_back({u"xml:base", xmlNamespace, u"base", base});
    }
}

}  // namespace

void inheritXmlAttributes(const DOMElement* apex, const XSECXPathNodeList* selection, bool inclusive11,
                          std::vector<CanonicalTag::Attribute>& attributes, std::u16string& base) {
    const std::vector<const DOMElement*> omitted = omittedAncestors(apex, selection);
    if (omitted.empty()) {
        return;
    }
    if (inclusive11) {
        inherit11(omitted, attributes, base);
    } else {
        inherit10(omitted, attributes);
    }
}

}  // namespace korvo::plugin::xml::internal
