#pragma once

#include <xercesc/parsers/XercesDOMParser.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class SAX2XMLReader;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// Well-formedness only, with namespaces: no validation, no schema, no external DTD; the scanner skips the DOCTYPE
// (which checkDocumentBounds has let through only without an internal subset), so nothing outside the document is
// read and no entity is expanded. A document is built by DocumentParser, which is set up so.
void configureParser(xercesc::XercesDOMParser& parser);
void configureParser(xercesc::SAX2XMLReader& reader);

// The parser every document is built by, set up by configureParser. An instruction is built with the target the
// scanner read: the scanner reads an instruction's target by the rule of element and attribute names, a character
// above U+FFFF among them (as libxml2 does, and the stream), and the DOM builds elements and attributes unchecked,
// but checks a target again by an older table without those characters and throws, so that only the parsed
// document failed to build what every other reader reads.
class DocumentParser : public xercesc::XercesDOMParser {
public:
    DocumentParser();

    void docPI(const XMLCh* target, const XMLCh* data) override;
};

}  // namespace korvo::plugin::xml::internal
