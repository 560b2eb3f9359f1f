#pragma once

#include <boost/optional.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <string>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml {

// One element of a document: a Xerces DOM element with wide-string operations, a fixed rule for namespaces and
// prefixes, and "Xml" errors. Cheap to copy; copies point to the same element, valid while its document lives.
//
// Children are looked up by (local name, namespace URI), "*" matching anything. Attributes are read or removed by
// (namespace URI, local name) when a namespace is given, else by the qualified name as written. Setting an
// attribute or creating an element uses the namespace only together with a prefix; a namespace without a prefix
// gives a plain name in no namespace.
class XmlElement {
public:
    explicit XmlElement(xercesc::DOMElement* element);

    operator xercesc::DOMElement*() const { return element; }
    // Same DOM node; the cached index plays no part.
    bool operator==(const XmlElement& other) const;
    bool operator!=(const XmlElement& other) const { return !(*this == other); }

    // Names and text. A name the DOM does not have (no prefix, no namespace, a DOM Level 1 element's local name)
    // throws std::logic_error.
    std::wstring tagName() const;
    std::wstring localName() const;
    std::wstring prefix() const;
    std::wstring namespaceUri() const;
    void setPrefix(const std::wstring& prefix);
    // All descendant text in document order.
    std::wstring valueImpl() const;
    // Replaces every child with one text node.
    void setValueImpl(const std::wstring& value);

    boost::optional<std::wstring> getAttributeImpl(const wchar_t* name, const wchar_t* namespaceUri = nullptr) const;
    // getAttributeImpl, or XmlException 31001 naming this element and the attribute. Used with std::wstring.
    template <typename T>
    T attribute(const wchar_t* name, const wchar_t* namespaceUri = nullptr) const;
    void setAttributeImpl(const wchar_t* name, const std::wstring& value, const wchar_t* namespaceUri = nullptr,
                          const wchar_t* prefix = nullptr);
    void removeAttribute(const wchar_t* name, const wchar_t* namespaceUri = nullptr);

    // Direct children only, in document order.
    boost::optional<XmlElement> tryFirstChild(const wchar_t* localName, const wchar_t* namespaceUri) const;
    // 31004 naming the requested local name when there is none.
    XmlElement firstChild(const wchar_t* localName, const wchar_t* namespaceUri) const;
    XmlElement firstChild() const;
    XmlElement lastChild() const;
    XmlElement getPreviousElementSibling() const;  // 31011 when none
    XmlElement getNextElementSibling() const;      // 31005 when none
    std::vector<XmlElement> children(const wchar_t* localName, const wchar_t* namespaceUri) const;
    std::vector<XmlElement> children() const;
    // Empty for the root element and for a detached one.
    boost::optional<XmlElement> getParentNode() const;
    // The 1-based position among the parent's children of the same local name and namespace, cached until forced.
    int arrayIndex(bool force = false);
    // Whether the element is a proper descendant of this one.
    bool hasRecursiveChild(const XmlElement& other) const;
    // The first element in pre-order, this one included, whose attribute of that qualified name equals the value.
    boost::optional<XmlElement> findElementByAttributeValue(const wchar_t* name, const std::wstring& value) const;

    // Editing; new children belong to this element's document.
    XmlElement createChild(const wchar_t* localName, const wchar_t* namespaceUri = nullptr,
                           const wchar_t* prefix = nullptr);
    // A new element without namespace, inserted before the reference child.
    XmlElement createChildBefore(const wchar_t* name, const XmlElement& reference);
    void appendChild(const XmlElement& child);
    // Inserts or moves the child before the reference, or at the end without one.
    boost::optional<XmlElement> insertBefore(XmlElement& newChild, const boost::optional<XmlElement>& reference);
    void eraseChild(const XmlElement& child);
    // Every child element, first to last; text and other nodes stay.
    void eraseChildren();
    void eraseChildren(const wchar_t* localName, const wchar_t* namespaceUri);

private:
    xercesc::DOMElement* element;
    boost::optional<int> index;
};

template <>
std::wstring XmlElement::attribute<std::wstring>(const wchar_t* name, const wchar_t* namespaceUri) const;

}  // namespace korvo::plugin::xml
