#include "xml_document/xpath_bounds.h"

#include "xml_throw.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace korvo::plugin::xml {
namespace {

constexpr std::size_t maxLength = 4096;
constexpr std::size_t maxDepth = 64;

[[noreturn]] void refuse(const std::string& reason) {
    exception::XmlException e(make_error_code(XmlError::XPathError));
    exception::setValue(e, reason);
    KORVO_XML_THROW(e << exception::Message_(reason), "checkXPath");
}

bool digit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

bool nameStart(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c == L'$' || c >= 0x80;
}

// A "-" inside a name belongs to it ("local-name"); a number takes digits and points only, so "1-1" is three tokens.
bool nameChar(wchar_t c) {
    return nameStart(c) || digit(c) || c == L'-' || c == L'.' || c == L':';
}

// The end of the token that begins at `at`: a number (or "." and ".."), or a name with any prefix or axis.
std::size_t tokenEnd(const std::wstring& expression, std::size_t at) {
    const bool number = !nameStart(expression[at]);
    std::size_t end = at + 1;
    while (end < expression.size() &&
           (number ? digit(expression[end]) || expression[end] == L'.' : nameChar(expression[end]))) {
        ++end;
    }
    return end;
}

bool operatorName(const std::wstring& name) {
    return name == L"and" || name == L"or" || name == L"div" || name == L"mod";
}

// The open levels of the expression: brackets and parentheses, and unary minus signs still waiting for the end of
// their operand (the next binary operator other than "|" and "/", a comma or the closing bracket).
class Levels {
public:
    void open(bool bracket) {
        levels_.push_back(bracket);
        if (levels_.size() > maxDepth) {
            refuse("XPath nested deeper than " + std::to_string(maxDepth));
        }
    }
    void endOperand() {
        while (!levels_.empty() && !levels_.back()) {
            levels_.pop_back();
        }
    }
    void close() {
        endOperand();
        if (!levels_.empty()) {
            levels_.pop_back();
        }
    }

private:
    std::vector<bool> levels_;
};

}  // namespace

// Tokens as XPath 1.0 tells them apart: after an operand ("a", "1", "'s'", ")", "]", ".", "*" as a name test) a "-",
// "*" or operator name is a binary operator, elsewhere a "-" is unary and "*" or "and" a name. A malformed expression
// is left to the parser, which refuses it without going deeper than these levels.
void checkXPath(const std::wstring& expression) {
    if (expression.size() > maxLength) {
        refuse("XPath longer than " + std::to_string(maxLength) + " characters");
    }
    Levels levels;
    bool afterOperand = false;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const wchar_t c = expression[i];
        if (c == L'\'' || c == L'"') {
            i = std::min(expression.find(c, i + 1), expression.size());
            afterOperand = true;
        } else if (c == L'(' || c == L'[') {
            levels.open(true);
            afterOperand = false;
        } else if (c == L')' || c == L']') {
            levels.close();
            afterOperand = true;
        } else if (c == L'-' && !afterOperand) {
            levels.open(false);
        } else if (c == L'*' && !afterOperand) {
            afterOperand = true;
        } else if (c == L'-' || c == L'*' || c == L'+' || c == L'=' || c == L'<' || c == L'>' || c == L'!' ||
                   c == L',') {
            levels.endOperand();
            afterOperand = false;
        } else if (c == L'.' || digit(c) || nameStart(c)) {
            const std::size_t end = tokenEnd(expression, i);
            const std::wstring token = expression.substr(i, end - i);
            i = end - 1;
            if (afterOperand && operatorName(token)) {
                levels.endOperand();
                afterOperand = false;
            } else {
                afterOperand = true;
            }
        } else if (!std::iswspace(static_cast<wint_t>(c))) {
            // "/", "//", "|", "@", "::": what follows starts an operand.
            afterOperand = false;
        }
    }
}

}  // namespace korvo::plugin::xml
