#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class InputSource;
class XMLReader;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// The prolog read again up to the document element, as the parser read it (`parsed`: the parser's reader there,
// `declared`: the encoding the XML declaration names, none without one). Refuses, with XmlException 31006 and a parse
// report that names the place, what other readers read otherwise or refuse: a DOCTYPE other than a name (by the name
// characters of XML) with at most a SYSTEM or PUBLIC identifier (the public one of its own characters), one holding
// "[" or "]" anywhere or a literal holding ">"; a UTF-8 byte order mark before a declaration of another encoding that
// the parser reads on in UTF-8; a prolog this reading does not get through where the parser did.
void checkProlog(const xercesc::InputSource& source, const xercesc::XMLReader& parsed, const XMLCh* declared);

}  // namespace korvo::plugin::xml::internal
