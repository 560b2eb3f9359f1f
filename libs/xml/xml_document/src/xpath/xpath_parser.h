#pragma once

#include "xml_document/xpath_expression.h"
#include "xpath_lexer.h"

#include <vector>

namespace korvo::plugin::xml::xpath {

// The tree of XPath 1.0's grammar over an expression's tokens (lex), read by recursive descent: a chain of operators of
// one precedence is read in a loop into one node, and every level of nesting (brackets, parentheses, function calls,
// unary minus signs) is counted as it opens, so that no expression makes it recurse deeper than 64 levels. 31009 with
// the reason attached for one nested deeper, one that is not XPath 1.0 (a syntax error, an unknown function, a wrong
// count or type of arguments) and one that names a variable, which no request can bind.
ExprPtr parseTokens(std::vector<Token> tokens);

}  // namespace korvo::plugin::xml::xpath
