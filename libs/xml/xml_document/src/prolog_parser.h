#pragma once

#include "document_parser.h"

#include "xml_document/parser_error_handler.h"

#include <xercesc/framework/XMLPScanToken.hpp>

#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class InputSource;
class XMLReader;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// A parser that stops after the prolog and lends out its reader there, and what its XML declaration names.
class PrologParser : public DocumentParser {
public:
    PrologParser();

    // The reader of the document after the prolog, at the "<" of the root element, decoding as the parse would; none
    // when the parser stopped in the prolog.
    xercesc::XMLReader* readerAfterProlog(const xercesc::InputSource& source, xercesc::XMLPScanToken& token);

    // The scanner's report of the XML declaration, as written, before it reads on by that version and encoding.
    void XMLDecl(const XMLCh* version, const XMLCh* encoding, const XMLCh* standalone,
                 const XMLCh* actualEncoding) override;

    // The version the document declares; 1.0 without a declaration.
    const std::u16string& version() const { return version_; }
    // The encoding the declaration names; empty without one.
    const std::u16string& encoding() const { return encoding_; }

private:
    ParserErrorHandler errors_;
    std::u16string version_ = u"1.0";
    std::u16string encoding_;
};

}  // namespace korvo::plugin::xml::internal
