#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class Attributes;
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// Every Id value of a document with the elements that carry it, from one walk over the document. An element carries
// a value in an attribute that isIdName names. A value that two elements carry lets a page move the signed element
// and show another where readers look, so signing and verification ask how many carry it.
class IdIndex {
public:
    struct Carriers {
        std::vector<xercesc::DOMElement*> elements;  // in document order, each once
    };

    // How many elements of a whole document carry each value.
    using Counts = std::unordered_map<std::u16string, std::size_t>;

    explicit IdIndex(xercesc::DOMDocument* document);
    // For a DOM that holds part of a document (a signed document's skeleton): the carriers are those of the DOM, the
    // counts those of the whole document, which must outlive this.
    IdIndex(xercesc::DOMDocument* document, const Counts& whole);

    // The carriers of the value; null when no element carries it.
    const Carriers* find(std::u16string_view value) const;
    // How many elements carry the value.
    std::size_t count(std::u16string_view value) const;

private:
    std::unordered_map<std::u16string, Carriers> values_;
    const Counts* whole_ = nullptr;
};

// The element after this one in document order: its first child, else the next sibling of it or of the nearest
// ancestor that has one; none after the last. A list of all elements would be walked from its start again on every
// step (its length and each earlier item are not kept), which is quadratic in the document.
xercesc::DOMElement* nextElement(const xercesc::DOMElement* element);

// Whether an attribute of that qualified name carries an Id value: one whose local name (the name after its prefix,
// for an attribute set without namespace) is "Id", "ID" or "id", in any namespace, xml:id among them. What libxml2,
// xmlsec1 and the verifiers of other systems resolve a "#id" Reference by (a SAML assertion's ID, an xml:id); the one
// rule of every reader here that asks which element a value names.
bool isIdName(std::u16string_view qname);

// Tells the DOM which attributes of the value's one carrier are its Id, so that the XML library, which resolves
// "#value" by the DOM's getElementById alone, finds the element this index names. Nothing where no element or more
// than one carries the value: signing refuses it and a check finds the signature false.
void markId(const IdIndex& ids, std::u16string_view value);

// The same counts for a document read as a stream, one start tag at a time.
class IdCounter {
public:
    // Counts the element once for each value its attributes carry; with `only`, that value alone.
    void count(const xercesc::Attributes& attributes, std::u16string_view only = {});
    const IdIndex::Counts& counts() const { return counts_; }
    IdIndex::Counts take() { return std::move(counts_); }

private:
    IdIndex::Counts counts_;
    std::vector<std::u16string_view> carried_;
};

}  // namespace korvo::plugin::xml::internal
