/*
 * Collects what a Xerces parser reports and formats it as text. The three callbacks differ only in
 * the type they hand to reportParseException, which appends to errors_ in order of arrival until
 * resetErrors empties it. They do not throw the reported exception on, so whoever runs the parse
 * has to look at the list afterwards.
 */
#include "xml_document/parser_error_handler.h"

#include "shared/converter.h"
#include "xml_string.h"

#include <xercesc/sax/SAXParseException.hpp>

namespace korvo::plugin::xml {

ParserErrorHandler::~ParserErrorHandler() = default;

void ParserErrorHandler::warning(const xercesc::SAXParseException& e) {
    reportParseException(Error::Type::Warning, e);
}

void ParserErrorHandler::error(const xercesc::SAXParseException& e) {
    reportParseException(Error::Type::Error, e);
}

void ParserErrorHandler::fatalError(const xercesc::SAXParseException& e) {
    reportParseException(Error::Type::Fatal, e);
}

void ParserErrorHandler::resetErrors() {
    errors_.clear();
}

void ParserErrorHandler::reportParseException(Error::Type type, const xercesc::SAXParseException& e) {
    // A null message is kept as an empty text, so position and type are still recorded.
    const XMLCh* message = e.getMessage();
    errors_.push_back(Error{type, static_cast<std::uint64_t>(e.getLineNumber()),
                            static_cast<std::uint64_t>(e.getColumnNumber()),
                            message != nullptr ? internal::fromXml(message) : std::wstring()});
}

std::ostream& operator<<(std::ostream& out, ParserErrorHandler::Error::Type type) {
    using Type = ParserErrorHandler::Error::Type;
    switch (type) {
        case Type::Warning:
            return out << "Warning";
        case Type::Error:
            return out << "Error";
        case Type::Fatal:
            return out << "Fatal";
    }
    // Reached only by a value outside the enumeration; the failed stream then also swallows the
    // rest of an Error's line.
    out.setstate(std::ios::failbit);
    return out;
}

std::ostream& operator<<(std::ostream& out, const ParserErrorHandler::Error& error) {
    return out << error.type << " at line " << error.line << ", col " << error.column << ": "
               << converter::utf16_to_utf8(error.message);
}

}  // namespace korvo::plugin::xml
