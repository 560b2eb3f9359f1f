#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The tokens of a request's XPath, for its parser (xpath_parser.cpp).
namespace korvo::plugin::xml::xpath {

struct Token {
    enum class Kind {
        end,
        leftParenthesis,
        rightParenthesis,
        leftBracket,
        rightBracket,
        dot,
        dotDot,
        at,
        comma,
        colons,
        slash,
        slashSlash,
        bar,
        plus,
        minus,
        equal,
        notEqual,
        less,
        lessOrEqual,
        greater,
        greaterOrEqual,
        multiply,
        operatorName,  // and, or, div, mod
        nameTest,      // "*", "prefix:*", a name
        nodeType,      // node, text, comment, processing-instruction before "("
        functionName,
        axisName,
        literal,
        number,
        variable
    };
    Kind kind = Kind::end;
    std::u16string text;
    double number = 0;
    std::size_t at = 0;
};

// The expression's tokens as XPath 1.0's lexical structure tells them apart, the last one `end`; 31009 for a
// character no token starts with.
std::vector<Token> lex(const std::u16string& expression);

// 31009: the expression is not XPath 1.0 from that character on.
[[noreturn]] void malformed(std::size_t at);

}  // namespace korvo::plugin::xml::xpath
