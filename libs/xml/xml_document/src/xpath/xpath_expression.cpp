#include "xml_document/xpath_expression.h"

#include "xml_document/xml_text.h"
#include "xpath_lexer.h"
#include "xpath_parser.h"
#include "xpath_refusal.h"

#include "../xml_string.h"

#include <string>

namespace korvo::plugin::xml::xpath {
namespace {

constexpr std::size_t maxLength = 4096;

}  // namespace

ExprPtr parse(const std::u16string& expression) {
    if (internal::characterCount(expression) > maxLength) {
        refuse("XPath longer than " + std::to_string(maxLength) + " characters");
    }
    return parseTokens(lex(expression));
}

ExprPtr parse(const std::wstring& expression) {
    // Each character takes at most two units: a longer text is refused before it is converted.
    if (expression.size() > 2 * maxLength) {
        refuse("XPath longer than " + std::to_string(maxLength) + " characters");
    }
    return parse(internal::toXml(expression));
}

bool positional(const Expr& predicate) {
    return predicate.type == Type::number || predicate.usesPosition;
}

}  // namespace korvo::plugin::xml::xpath
