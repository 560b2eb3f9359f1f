#pragma once

#include "xml_document/encodings.h"

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class InputSource;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// Refuses, with XmlException 31006 and a parse report that names the place, a document that libxml2 would read
// otherwise or refuse for its encoding (`read`: the row of the one the parser's reader reads it in, readEncoding):
// - an encoding outside the table of those judged to read alike, byte by byte, by both;
// - bytes that the encoding does not define. The parser's own decoders of Unicode, ASCII and Latin-1 refuse them
//   themselves, and the other code pages read define every byte but a few of the windows ones, which the parser reads
//   as C1 controls (U+0080-U+009F) where libxml2 refuses the document.
void checkEncoding(const xercesc::InputSource& source, const DocumentEncoding* read);

}  // namespace korvo::plugin::xml::internal
