#pragma once

#include "canonical/exclusive_canonicalizer.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// Canonical XML 1.1 of a document subset, from xml-security-c's form of it. The library writes the first element of
// a subset whose parent is left out (a SignedInfo, a Reference to an element) with the attributes in the XML
// namespace of its ancestors as Canonical XML 1.0 does: the nearest xml:base as it stands, every other xml:*
// attribute inherited. Canonical XML 1.1 inherits only xml:lang and xml:space, and joins the element's own xml:base
// onto those of the left-out ancestors (fixedBase). This reader passes the library's bytes on and writes that
// element's attributes anew; a join that is refused is CryptoException 30037 before a byte is given out.
class Inclusive11Reader {
public:
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    // The subset as the library's canonicaliser was set up for it: its start node and, when set, the node list that
    // selects what is written. The source gives the library's bytes of that subset.
    Inclusive11Reader(const ExclusiveCanonicalizer::Setup& setup, Source source);

    // Up to `size` further bytes; 0 at the end.
    std::size_t read(char* buffer, std::size_t size);

private:
    void rewriteFirstTag();

    Source source_;
    const xercesc::DOMElement* apex_ = nullptr;  // none: the library's form is already the one of 1.1
    const XSECXPathNodeList* selection_ = nullptr;
    std::string pending_;
    std::size_t offset_ = 0;
};

}  // namespace korvo::plugin::xml::internal
