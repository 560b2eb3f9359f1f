/*
 * Checks that an expression parses, dropping the result and evaluating nothing.
 */
#include "xml_document/xpath_bounds.h"

#include "xml_document/xpath_expression.h"

namespace korvo::plugin::xml {

void checkXPath(const std::wstring& expression) {
    xpath::parse(expression);
}

}  // namespace korvo::plugin::xml
