#pragma once

#include "xml_document/uri_values.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstdint>
#include <functional>

XERCES_CPP_NAMESPACE_BEGIN
class InputSource;
XERCES_CPP_NAMESPACE_END

// How every document from a request is read, whether it is built (XmlDocument) or streamed (readDocument): one
// scan before the parser sees the document, one way a failed parse becomes a code. The parser's set-up is
// document_parser's.
namespace korvo::plugin::xml {

class ParserErrorHandler;

namespace internal {

// Refuses, with XmlException 31006 and a parse report that names the place, before the parser builds any of it:
// - a document that declares an XML version other than 1.0: the parser reads version 1.1 by its own rules (NEL and
//   U+2028 are line ends, "&#x1;" a character), where libxml2, xmlsec1 and the browsers read every version by 1.0's;
// - a UTF-8 byte order mark before a declaration of UTF-16 or UCS-4, which the parser reads on in UTF-8 and libxml2
//   refuses (see checkProlog);
// - an encoding that libxml2 reads otherwise, and bytes that the document's encoding does not define, which the
//   parser reads as characters where libxml2 refuses the document (see checkEncoding);
// - a DOCTYPE other than a name (by the name characters of XML) with at most an external identifier (SYSTEM or
//   PUBLIC literals, the public one of a public identifier's characters), and one holding "[" or "]" anywhere.
//   Xerces' scanner skips the DOCTYPE unread, and an internal subset up to the first "]" and the next ">", wherever
//   they stand, where libxml2 and the browsers read its name, its comments, literals and instructions: the two would
//   see different documents, and the signed one could sit, for every other reader, inside the DTD. Its defaults would
//   also give elements attributes that every DTD-aware reader sees and we do not;
// - a document nested deeper than 512 elements, with more than 1,024 namespace declarations in scope at one element,
//   more than 1,024 other attributes on one element, or an element name, attribute name (prefix included) or
//   namespace name longer than 1,024 characters (a surrogate pair counting once, and in a namespace name a character
//   or entity reference, so that the form the writer makes reads again). Xerces is quadratic in each of them
//   (the prefix lookup walks every open element, the attribute checks compare each attribute with every earlier one,
//   each element copies its namespace name), the canonicalisers and XPath read the names of ancestors again at every
//   element, and every later step walks the DOM by depth, so a request of a few hundred kilobytes held a thread for
//   minutes.
//
// The text is read as the parser reads it (the prolog first by the parser itself, then in the encoding it chose), so
// no encoding hides a tag. Where the text stops being well-formed the check stops: the parser stops there too and
// reports it.
void checkDocumentBounds(const xercesc::InputSource& source, UriValues* uris = nullptr);

// Reads the source: in the encoding its first four bytes tell (GuessedSource), checkDocumentBounds (with `uris`), then
// `parse` of that source (`read`) with a handler that collects the parser's diagnostics. No byte
// read (`bytesRead` after the parse) is ApplicationException 20001; a fatal diagnostic is XmlException 31006 with the
// report (every diagnostic as the handler writes it, each followed by "; ") attached and recorded; any other failure
// of the parser is 31006 without a report; each thrown with the site "Impl", the document's parse. The library's own
// exceptions (a stream that fails to read, the caller's events) pass unchanged.
void parseChecked(const xercesc::InputSource& source, const std::function<std::uint64_t()>& bytesRead,
                  const std::function<void(const xercesc::InputSource& read, ParserErrorHandler& errors)>& parse,
                  UriValues* uris = nullptr);

}  // namespace internal
}  // namespace korvo::plugin::xml
