#pragma once

#include <xercesc/sax/ErrorHandler.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class SAXParseException;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml {

// Collects every diagnostic of one parse in arrival order; the parser decides whether to go on.
class ParserErrorHandler : public xercesc::ErrorHandler {
public:
    struct Error {
        enum class Type { Warning = 0, Error = 1, Fatal = 2 };

        Type type;
        std::uint64_t line;
        std::uint64_t column;
        std::wstring message;
    };

    ~ParserErrorHandler() override;
    void warning(const xercesc::SAXParseException& e) override;
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
    void resetErrors() override;

    const std::vector<Error>& errors() const { return errors_; }

private:
    void reportParseException(Error::Type type, const xercesc::SAXParseException& e);

    std::vector<Error> errors_;
};

// "Warning", "Error" or "Fatal"; any other value sets the stream's failbit and writes nothing.
std::ostream& operator<<(std::ostream& out, ParserErrorHandler::Error::Type type);
// The type, " at line ", the line, ", col ", the column, ": " and the message in UTF-8.
std::ostream& operator<<(std::ostream& out, const ParserErrorHandler::Error& error);

}  // namespace korvo::plugin::xml
