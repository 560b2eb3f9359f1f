#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class InputSource;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// Refuses, with XmlException 31006 and a parse report that names the place, a document nested deeper than 512
// elements, with more than 1,024 namespace declarations in scope at one element, more than 1,024 other attributes on
// one element or a namespace name longer than 1,024 characters, before the parser builds any of it. Xerces is
// quadratic in each of them (the prefix lookup walks every open element, the attribute checks compare each attribute
// with every earlier one, each element copies its namespace name) and every later step walks the DOM by depth, so a
// request of a few hundred kilobytes held a thread for minutes.
//
// The text is read as the parser reads it (its own reader, after it has read the prolog and chosen the encoding the
// declaration names), so no encoding hides a tag. Where the text stops being well-formed the check stops: the parser
// stops there too and reports it.
void checkDocumentBounds(const xercesc::InputSource& source);

}  // namespace korvo::plugin::xml::internal
