#pragma once

#include "xml_dsign/xml_dsign.h"

#include "xml_document/xml_document.h"

#include <cstddef>
#include <optional>

namespace korvo::plugin::xml {

// Which element a signature made with the context covers, as signing finds it in the document: its place among the
// document's elements in document order (0 for the document element). The element that elementToSignXPath selects
// (in the document's exclusive canonical form, which signing reads when the context canonicalises), else the one
// element whose Id value (in an attribute that isIdName names) is referenceURI. None when the signature covers the
// whole document, when signing finds no such element, and when it refuses the document for it (an Id value that two
// elements carry). An XPath that fails is XmlException 31009, as in signing.
std::optional<std::size_t> signedElementOrder(const XmlDocument& document, const SignatureContext& context);

}  // namespace korvo::plugin::xml
