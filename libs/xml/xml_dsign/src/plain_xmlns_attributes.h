#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>

class TXFMBase;
class XSECXPathNodeList;

XERCES_CPP_NAMESPACE_BEGIN
class DOMAttr;
class DOMDocument;
class DOMElement;
class DOMNode;
XERCES_CPP_NAMESPACE_END

// xml-security-c's canonicaliser takes every attribute whose name starts with "xmlns" for a namespace declaration,
// and its exclusive form leaves such an attribute out as a declaration nothing uses. A plain attribute so named
// ("xmlnsСумма") is content for everyone else, exclusive canonical XML included: no signature made here covered it,
// so a page could change or add one on a signed element unnoticed, and a document canonicalised before signing lost
// it. What is here puts such attributes back where the library left them out.
namespace korvo::plugin::xml::internal {

// Whether the attribute declares a namespace: one in the xmlns namespace, or, made without namespace support
// (setAttribute), one named "xmlns" or "xmlns:" and a prefix.
bool isNamespaceDeclaration(const xercesc::DOMAttr* attribute);

// The elements a canonicaliser writes, in document order: the subtree of the start node (of a document, all its
// elements), of a node-set only the elements in it.
class CanonicalElements {
public:
    CanonicalElements(const xercesc::DOMNode* start, const XSECXPathNodeList* only);
    // The next element; none after the last.
    const xercesc::DOMElement* next();

private:
    const xercesc::DOMNode* start_;
    const XSECXPathNodeList* only_;
    const xercesc::DOMElement* last_ = nullptr;
    bool begun_ = false;
};

// Copies the plain attributes named "xmlns..." of the elements of `from` to the elements of `to` at the same places
// (`to` parsed from the library's exclusive canonical form of `from`); a document that does not match is
// XSECException (transform error).
void restorePlainXmlnsAttributes(const xercesc::DOMNode* from, xercesc::DOMDocument* to);

// Puts those attributes back into the start tags of the library's exclusive canonical bytes, each at its place among
// its element's attributes, from the elements the canonicaliser read. Start tags that do not follow those elements are
// XSECException (transform error).
class PlainXmlnsAttributes {
public:
    // The elements that the library's exclusive canonicalisation stage reads (its input's document, fragment or
    // node-set).
    explicit PlainXmlnsAttributes(TXFMBase& canonicalizer);

    // The next start tag, its name and its ` name="value"` pieces without "<" and ">", with the attributes put back.
    void restore(std::string& tag);

private:
    CanonicalElements elements_;
};

}  // namespace korvo::plugin::xml::internal
