#pragma once

#include "xml_document/parser_error_handler.h"
#include "xml_document/xml_text.h"
#include "xml_throw.h"

#include <xercesc/internal/XMLReader.hpp>

#include <sstream>
#include <string>

// What the two readings of a document before its parse share (the prolog's, document_prolog, and the elements',
// checkDocumentBounds): the characters as the parser's reader decodes them, and a refusal as the parser reports one.
namespace korvo::plugin::xml::internal {

inline bool isSpace(XMLCh c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// The characters of the document as the parser's reader decodes them, in any encoding.
class ReaderChars {
public:
    explicit ReaderChars(xercesc::XMLReader& reader) : reader_(reader) {}

    bool next(XMLCh& c) {
        if (!reader_.getNextChar(c)) {
            return false;
        }
        paired(c);
        return true;
    }
    // Past the first `target`; false at the end.
    bool skipPast(XMLCh target) {
        XMLCh c = 0;
        while (next(c)) {
            if (c == target) {
                return true;
            }
        }
        return false;
    }
    XMLFileLoc line() const { return reader_.getLineNumber(); }
    XMLFileLoc column() const { return reader_.getColumnNumber(); }

private:
    // A surrogate only as half of a pair, as libxml2 reads UTF-16: the parser's decoder passes a lone one on, its
    // scanner lets it stand in a value, and the serialiser never ends writing it.
    void paired(XMLCh c);

    xercesc::XMLReader& reader_;
    bool afterLead_ = false;
};

// XmlException 31006 with a parse report of one fatal entry at that place, as the parser reports.
[[noreturn]] inline void refuseAt(XMLFileLoc line, XMLFileLoc column, const std::string& reason) {
    std::ostringstream report;
    report << ParserErrorHandler::Error{ParserErrorHandler::Error::Type::Fatal, line, column,
                                        std::wstring(reason.begin(), reason.end())}
           << "; ";
    exception::XmlException e(make_error_code(XmlError::DomParseError));
    exception::setValue(e, report.str());
    KORVO_XML_THROW(e << exception::Message_(report.str()), "Impl");
}

template <class Chars>
[[noreturn]] void refuseAt(const Chars& chars, const std::string& reason) {
    refuseAt(chars.line(), chars.column(), reason);
}

inline void ReaderChars::paired(XMLCh c) {
    const bool lead = isLeadSurrogate(c);
    const bool trail = isTrailSurrogate(c);
    if (trail != afterLead_) {
        refuseAt(*this, "a surrogate outside a pair");
    }
    afterLead_ = lead;
}

}  // namespace korvo::plugin::xml::internal
