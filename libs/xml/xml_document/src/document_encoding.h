#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class InputSource;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// Refuses, with XmlException 31006 and a parse report that names the place, a document that libxml2 would read
// otherwise or refuse for its encoding (`encoding`: the one the parser's reader reads it in):
// - an encoding outside those judged to read alike, byte by byte, by both (Unicode, ASCII, Latin-1 and Cyrillic,
//   Central and Western European code pages, two EBCDIC code pages): ICU's tables, which the parser uses, and
//   glibc's, which libxml2 uses, differ in many others (UTF-7 among them);
// - bytes that the encoding does not define. The parser's own decoders of Unicode, ASCII and Latin-1 refuse them
//   themselves, and the other code pages read define every byte but a few of the windows ones, which the parser reads
//   as C1 controls (U+0080-U+009F) where libxml2 refuses the document.
void checkEncoding(const xercesc::InputSource& source, const XMLCh* encoding);

}  // namespace korvo::plugin::xml::internal
