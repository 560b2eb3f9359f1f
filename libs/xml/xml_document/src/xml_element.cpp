/*
 * Wraps one DOM element pointer behind a wide-string interface: arguments pass through toXml on
 * the way in, and DOM strings pass through fromXml on the way out. Navigation returns new wrappers
 * around nodes that the DOM document keeps owning, so a wrapper is of use only while its document
 * lives. Lookups either report absence with boost::none or an empty vector, or throw an
 * XmlException. Named child lookups share namedChildren, which copies its matches into a vector,
 * and the erase methods rely on that copy.
 */
#include "xml_document/xml_element.h"

#include "shared/converter.h"
#include "xml_string.h"
#include "xml_throw.h"

#include <xercesc/dom/DOM.hpp>

#include <cstdint>

namespace korvo::plugin::xml {
namespace {

using internal::fromXml;
using internal::toXml;

// Null passes through as null, and so does a node of another type, such as the document above the
// root; the type check is what makes the static_cast valid.
xercesc::DOMElement* asElement(xercesc::DOMNode* node) {
    return node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE
               ? static_cast<xercesc::DOMElement*>(node)
               : nullptr;
}

// The direct children with that local name and namespace, in document order; at most `limit` of them.
std::vector<XmlElement> namedChildren(xercesc::DOMElement* parent, const wchar_t* localName,
                                      const wchar_t* namespaceUri, std::size_t limit) {
    std::vector<XmlElement> result;
    const xercesc::DOMNodeList* found =
        parent->getElementsByTagNameNS(toXml(namespaceUri).c_str(), toXml(localName).c_str());
    // Item by item up to the first none, never the length: see elements() of the document.
    xercesc::DOMNode* node = nullptr;
    // The limit is tested before the next item is fetched, so a limit of 1 stops the search at the
    // first match.
    for (XMLSize_t i = 0; result.size() < limit && (node = found->item(i)) != nullptr; ++i) {
        // The list holds matches at every depth. Asking a for c in <a><b><c/></b><c/></a> finds
        // two: the first is dropped because its parent is b, the second is kept.
        if (node->getParentNode() == parent && asElement(node) != nullptr) {
            result.emplace_back(asElement(node));
        }
    }
    return result;
}

// Being noreturn lets callers end on this call without a return statement; the error carries the
// function name they pass.
[[noreturn]] void throwMissing(XmlError code, const char* function) {
    KORVO_XML_THROW(exception::XmlException(make_error_code(code)), function);
}

}  // namespace

XmlElement::XmlElement(xercesc::DOMElement* element) : element(element) {}

// Compares identity, not content: two elements with equal names and text are still different. A
// null wrapper equals only another null one.
bool XmlElement::operator==(const XmlElement& other) const {
    if (element == nullptr || other.element == nullptr) {
        return element == other.element;
    }
    return element->isSameNode(other.element);
}

std::wstring XmlElement::tagName() const {
    return fromXml(element->getTagName());
}

// A node made by createElement has no local name in the DOM, and fromXml answers that null with
// std::logic_error.
std::wstring XmlElement::localName() const {
    return fromXml(element->getLocalName());
}

// Throws std::logic_error for an element without a prefix, rather than returning an empty string.
std::wstring XmlElement::prefix() const {
    return fromXml(element->getPrefix());
}

std::wstring XmlElement::namespaceUri() const {
    return fromXml(element->getNamespaceURI());
}

void XmlElement::setPrefix(const std::wstring& prefix) {
    element->setPrefix(toXml(prefix).c_str());
}

// The text of all descendants joined together, not just the element's own.
std::wstring XmlElement::valueImpl() const {
    return fromXml(element->getTextContent());
}

// Replaces everything inside the element, child elements included, with a single text.
void XmlElement::setValueImpl(const std::wstring& value) {
    element->setTextContent(toXml(value).c_str());
}

// A null namespaceUri selects lookup by qualified name. An attribute that is present but empty
// yields an empty string, so none means absent.
boost::optional<std::wstring> XmlElement::getAttributeImpl(const wchar_t* name, const wchar_t* namespaceUri) const {
    const xercesc::DOMAttr* attribute =
        namespaceUri != nullptr ? element->getAttributeNodeNS(toXml(namespaceUri).c_str(), toXml(name).c_str())
                                : element->getAttributeNode(toXml(name).c_str());
    if (attribute == nullptr) {
        return boost::none;
    }
    return fromXml(attribute->getValue());
}

template <>
std::wstring XmlElement::attribute<std::wstring>(const wchar_t* name, const wchar_t* namespaceUri) const {
    if (auto value = getAttributeImpl(name, namespaceUri)) {
        return *value;
    }
    exception::XmlException e(make_error_code(XmlError::NoAttribute));
    internal::attachElementName(e, converter::utf16_to_utf8(tagName()));
    internal::attachAttributeName(e, converter::utf16_to_cp1251(name != nullptr ? name : L""));
    KORVO_XML_THROW(e, "attribute<std::__cxx11::basic_string<wchar_t> >");
}

// The namespace form needs both the URI and the prefix, giving "x:id" for id and x; with either
// one null, the name is set as it stands.
void XmlElement::setAttributeImpl(const wchar_t* name, const std::wstring& value, const wchar_t* namespaceUri,
                                  const wchar_t* prefix) {
    if (namespaceUri != nullptr && prefix != nullptr) {
        element->setAttributeNS(toXml(namespaceUri).c_str(), internal::buildQualifiedName(name, prefix).c_str(),
                                toXml(value).c_str());
    } else {
        element->setAttribute(toXml(name).c_str(), toXml(value).c_str());
    }
}

void XmlElement::removeAttribute(const wchar_t* name, const wchar_t* namespaceUri) {
    if (namespaceUri != nullptr) {
        element->removeAttributeNS(toXml(namespaceUri).c_str(), toXml(name).c_str());
    } else {
        element->removeAttribute(toXml(name).c_str());
    }
}

boost::optional<XmlElement> XmlElement::tryFirstChild(const wchar_t* localName, const wchar_t* namespaceUri) const {
    const std::vector<XmlElement> first = namedChildren(element, localName, namespaceUri, 1);
    return first.empty() ? boost::none : boost::make_optional(first.front());
}

// Unlike the overload without a name, the error also carries the name that was looked for.
XmlElement XmlElement::firstChild(const wchar_t* localName, const wchar_t* namespaceUri) const {
    if (auto child = tryFirstChild(localName, namespaceUri)) {
        return *child;
    }
    exception::XmlException e(make_error_code(XmlError::NoChildElement));
    internal::attachElementName(e, converter::utf16_to_utf8(localName != nullptr ? localName : L""));
    KORVO_XML_THROW(e, "firstChild");
}

// Text and comments are skipped: in <a>text<b/></a> the first child is b.
XmlElement XmlElement::firstChild() const {
    if (xercesc::DOMElement* child = element->getFirstElementChild()) {
        return XmlElement(child);
    }
    throwMissing(XmlError::NoChildElement, "firstChild");
}

XmlElement XmlElement::lastChild() const {
    if (xercesc::DOMElement* child = element->getLastElementChild()) {
        return XmlElement(child);
    }
    throwMissing(XmlError::NoChildElement, "lastChild");
}

XmlElement XmlElement::getPreviousElementSibling() const {
    if (xercesc::DOMElement* sibling = element->getPreviousElementSibling()) {
        return XmlElement(sibling);
    }
    throwMissing(XmlError::NoPreviousSibling, "getPreviousElementSibling");
}

XmlElement XmlElement::getNextElementSibling() const {
    if (xercesc::DOMElement* sibling = element->getNextElementSibling()) {
        return XmlElement(sibling);
    }
    throwMissing(XmlError::NoNextSibling, "getNextElementSibling");
}

// SIZE_MAX stands for no limit.
std::vector<XmlElement> XmlElement::children(const wchar_t* localName, const wchar_t* namespaceUri) const {
    return namedChildren(element, localName, namespaceUri, SIZE_MAX);
}

std::vector<XmlElement> XmlElement::children() const {
    std::vector<XmlElement> result;
    for (xercesc::DOMElement* child = element->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        result.emplace_back(child);
    }
    return result;
}

// None for the root, whose parent is the document node, and for an element attached to nothing.
boost::optional<XmlElement> XmlElement::getParentNode() const {
    if (xercesc::DOMElement* parent = asElement(element->getParentNode())) {
        return XmlElement(parent);
    }
    return boost::none;
}

// The 1-based position among siblings of the same local name and namespace, kept after the first
// call. Later changes to the siblings show only when force is set. For children b, c, b the last
// one finds itself at i = 1 and gets 2.
int XmlElement::arrayIndex(bool force) {
    if (index && !force) {
        return *index;
    }
    // Stays 1 when there is no parent element to count in.
    index = 1;
    if (auto parent = getParentNode()) {
        // With a parent element, both getters need a DOM string to return; a null one ends the
        // call with std::logic_error.
        const std::wstring name = localName();
        const std::wstring uri = namespaceUri();
        const std::vector<XmlElement> namesakes = parent->children(name.c_str(), uri.c_str());
        for (std::size_t i = 0; i < namesakes.size(); ++i) {
            if (namesakes[i] == *this) {
                index = static_cast<int>(i) + 1;
                break;
            }
        }
    }
    return *index;
}

// The walk starts at the other element's parent, so an element does not contain itself; a null
// other gives false.
bool XmlElement::hasRecursiveChild(const XmlElement& other) const {
    // Walks up from the other element: the same answer as a search of this element's subtree, without recursing
    // once per level of a deep document.
    for (xercesc::DOMNode* node = other.element != nullptr ? other.element->getParentNode() : nullptr; node != nullptr;
         node = node->getParentNode()) {
        if (node->isSameNode(element)) {
            return true;
        }
    }
    return false;
}

// The element itself is tested first, and the first match in document order wins. The name is
// matched as a qualified name.
boost::optional<XmlElement> XmlElement::findElementByAttributeValue(const wchar_t* name,
                                                                    const std::wstring& value) const {
    const std::u16string attributeName = toXml(name);
    const std::u16string expected = toXml(value);
    // Pre-order over this element's subtree, iteratively.
    xercesc::DOMElement* current = element;
    while (current != nullptr) {
        if (const xercesc::DOMAttr* attribute = current->getAttributeNode(attributeName.c_str())) {
            if (std::u16string(attribute->getValue()) == expected) {
                return XmlElement(current);
            }
        }
        if (xercesc::DOMElement* child = current->getFirstElementChild()) {
            current = child;
            continue;
        }
        // At a leaf, climbs to the nearest node with a next sibling, but not above the start. In
        // a(b(c), d), c climbs to b and moves on to d; d climbs to a, which ends the search.
        while (current != nullptr && current != element && current->getNextElementSibling() == nullptr) {
            current = asElement(current->getParentNode());
        }
        // Stopping at the start keeps its own siblings out of the search, also when it has no
        // children.
        current = current == nullptr || current == element ? nullptr : current->getNextElementSibling();
    }
    return boost::none;
}

// The owner document creates the node, which joins the tree only with appendChild. As with
// attributes, the namespace applies only when URI and prefix are both given.
XmlElement XmlElement::createChild(const wchar_t* localName, const wchar_t* namespaceUri, const wchar_t* prefix) {
    xercesc::DOMDocument* document = element->getOwnerDocument();
    xercesc::DOMElement* child =
        namespaceUri != nullptr && prefix != nullptr
            ? document->createElementNS(toXml(namespaceUri).c_str(),
                                        internal::buildQualifiedName(localName, prefix).c_str())
            : document->createElement(toXml(localName).c_str());
    element->appendChild(child);
    return XmlElement(child);
}

// The reference must be a direct child of this element, or the DOM throws; a null one puts the new
// child last.
XmlElement XmlElement::createChildBefore(const wchar_t* name, const XmlElement& reference) {
    xercesc::DOMElement* child = element->getOwnerDocument()->createElement(toXml(name).c_str());
    element->insertBefore(child, reference.element);
    return XmlElement(child);
}

// A child that already sits elsewhere in the tree is moved, not copied. It must come from the same
// document.
void XmlElement::appendChild(const XmlElement& child) {
    element->appendChild(child.element);
}

// Without a reference the new child goes last.
boost::optional<XmlElement> XmlElement::insertBefore(XmlElement& newChild,
                                                     const boost::optional<XmlElement>& reference) {
    xercesc::DOMNode* inserted = element->insertBefore(newChild.element, reference ? reference->element : nullptr);
    if (xercesc::DOMElement* result = asElement(inserted)) {
        return XmlElement(result);
    }
    return boost::none;
}

// Detaches the child without releasing it: its memory stays with the document. A node that is not
// a direct child makes the DOM throw.
void XmlElement::eraseChild(const XmlElement& child) {
    element->removeChild(child.element);
}

// Works from the vector children() filled beforehand, since a removed node loses the sibling link
// a direct walk would follow. Text and comments stay.
void XmlElement::eraseChildren() {
    for (const XmlElement& child : children()) {
        element->removeChild(child.element);
    }
}

// The copied matches matter here too: the DOM's node list is live and would shift with each
// removal.
void XmlElement::eraseChildren(const wchar_t* localName, const wchar_t* namespaceUri) {
    for (const XmlElement& child : children(localName, namespaceUri)) {
        element->removeChild(child.element);
    }
}

}  // namespace korvo::plugin::xml
