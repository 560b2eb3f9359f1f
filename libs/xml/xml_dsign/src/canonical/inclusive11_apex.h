#pragma once

#include "canonical/canonical_text.h"

#include <xercesc/util/XercesDefs.hpp>

#include <string>
#include <vector>

class XSECXPathNodeList;

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// What inclusive Canonical XML writes on the first element of a document subset (the apex: a SignedInfo, a Reference
// to an element) from its left-out element ancestors, up to the nearest written one. `attributes` are the apex's own
// as the exclusive form takes them (selected, declarations aside); they become, under Canonical XML 1.0, those and
// every attribute in the XML namespace the apex does not carry, from the nearest ancestor that does. Under 1.1
// (`inclusive11`) only xml:lang and xml:space are so inherited, and the apex's own xml:base is joined onto those of
// the ancestors (fixedBase; `base` holds the joined value the list then views). A join that is refused is
// CryptoException 30037. Without left-out ancestors nothing changes.
void inheritXmlAttributes(const xercesc::DOMElement* apex, const XSECXPathNodeList* selection, bool inclusive11,
                          std::vector<CanonicalTag::Attribute>& attributes, std::u16string& base);

}  // namespace korvo::plugin::xml::internal
