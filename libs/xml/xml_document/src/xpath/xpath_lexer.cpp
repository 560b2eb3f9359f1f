/*
 * Cuts an XPath text into tokens in one pass from left to right, with a single position that each
 * reading method moves past what it took. The kind of the previous token decides how "*" and names
 * are read, and a look past a name tells functions, node types and axes from name tests. Text that
 * fits no token ends in a refusal through malformed(), so a returned list covers the whole
 * expression. The tokens own their text and do not depend on the expression afterwards.
 */
#include "xpath_lexer.h"

#include "xpath_refusal.h"
#include "xpath_values.h"

#include <string_view>

namespace korvo::plugin::xml::xpath {
namespace {

// Every unit from 0x80 up counts as part of a name, so both halves of a surrogate pair pass and
// names need no decoding here.
bool nameStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
}

bool nameChar(char16_t c) {
    return nameStart(c) || digit(c) || c == u'-' || c == u'.';
}

// The tokens of XPath 1.0's lexical structure, with its rules for telling "*" and operator names from name tests.

class Lexer {
public:
    explicit Lexer(const std::u16string& text) : text_(text) {}

    std::vector<Token> tokens() {
        std::vector<Token> result;
        for (skipBlanks(); at_ < text_.size(); skipBlanks()) {
            // The first token never follows an operand. In "* * *" the first star is thus a name
            // test, the second multiplies because a name test precedes it, and the third is a name
            // test again.
            const bool operand = !result.empty() && afterOperand(result.back().kind);
            result.push_back(next(operand));
        }
        Token end;
        // The end token stands one past the last unit, so an error reported at it points behind
        // the text.
        end.at = text_.size();
        result.push_back(end);
        return result;
    }

private:
    // After these, "*" multiplies and a name is an operator.
    static bool afterOperand(Token::Kind kind) {
        using K = Token::Kind;
        return kind == K::rightParenthesis || kind == K::rightBracket || kind == K::dot || kind == K::dotDot ||
               kind == K::nameTest || kind == K::literal || kind == K::number || kind == K::variable;
    }

    void skipBlanks() {
        while (at_ < text_.size() && blank(text_[at_])) {
            ++at_;
        }
    }

    // compare() shortens its range at the end of the text, so a longer spelling simply does not
    // match there. at_ may equal the size but must not exceed it, or compare() throws.
    bool ahead(std::u16string_view what) const { return text_.compare(at_, what.size(), what) == 0; }

    // Records the start before moving on. Tokens whose length is not yet known pass 0, and the
    // caller then moves at_ itself.
    Token make(Token::Kind kind, std::size_t length) {
        Token token;
        token.kind = kind;
        token.at = at_;
        at_ += length;
        return token;
    }

    // Does not check the first character, so callers make sure that a name starts here. "-" and
    // "." belong to names: "a-b" is one name, while "a - b" is a subtraction.
    std::u16string ncName() {
        const std::size_t start = at_;
        while (at_ < text_.size() && nameChar(text_[at_])) {
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }

    // The tokens that are their characters alone; where one begins another ("//" and "/"), the longer comes first.
    struct Spelling {
        std::u16string_view text;
        Token::Kind kind;
    };

    Token next(bool operand) {
        using K = Token::Kind;
        static constexpr Spelling spellings[] = {
            {u"//", K::slashSlash},
            {u"<=", K::lessOrEqual},
            {u">=", K::greaterOrEqual},
            {u"!=", K::notEqual},
            {u"::", K::colons},
            {u"(", K::leftParenthesis},
            {u")", K::rightParenthesis},
            {u"[", K::leftBracket},
            {u"]", K::rightBracket},
            {u"@", K::at},
            {u",", K::comma},
            {u"|", K::bar},
            {u"+", K::plus},
            {u"-", K::minus},
            {u"=", K::equal},
            {u"/", K::slash},
            {u"<", K::less},
            {u">", K::greater},
        };
        for (const Spelling& spelling : spellings) {
            if (ahead(spelling.text)) {
                return make(spelling.kind, spelling.text.size());
            }
        }
        const char16_t c = text_[at_];
        switch (c) {
            case u'*': {
                Token token = make(operand ? K::multiply : K::nameTest, 1);
                token.text = u"*";
                return token;
            }
            case u'\'':
            case u'"':
                return literal();
            case u'$': {
                Token token = make(K::variable, 1);
                token.text = qualifiedName();
                // The position is already behind "$", so the error is reported at token.at, the
                // "$" itself. A blank after it is refused too.
                if (token.text.empty()) {
                    malformed(token.at);
                }
                return token;
            }
            default:
                break;
        }
        // This must come before the test for dots: ".5" is a number, while "." and ".." are steps.
        if (digit(c) || (c == u'.' && at_ + 1 < text_.size() && digit(text_[at_ + 1]))) {
            return number();
        }
        if (c == u'.') {
            return ahead(u"..") ? make(K::dotDot, 2) : make(K::dot, 1);
        }
        if (!nameStart(c)) {
            malformed(at_);
        }
        return name(operand);
    }

    Token literal() {
        Token token = make(Token::Kind::literal, 1);
        // Searches for the same quote that opened the literal, so the other kind may stand inside
        // it. There is no escape, and an unclosed literal is reported at its opening quote.
        const std::size_t end = text_.find(text_[token.at], at_);
        if (end == std::u16string::npos) {
            malformed(token.at);
        }
        token.text = text_.substr(at_, end - at_);
        at_ = end + 1;
        return token;
    }

    Token number() {
        Token token = make(Token::Kind::number, 0);
        // next() has made sure of at least one digit. For ".5" this loop takes nothing and the
        // part after the point does the work; "5." is accepted as well.
        while (at_ < text_.size() && digit(text_[at_])) {
            ++at_;
        }
        if (at_ < text_.size() && text_[at_] == u'.') {
            ++at_;
            while (at_ < text_.size() && digit(text_[at_])) {
                ++at_;
            }
        }
        // As number() reads a string: however long, rounded correctly, whatever the process' locale.
        token.number = numberOf(std::u16string_view(text_).substr(token.at, at_ - token.at));
        return token;
    }

    // "prefix:local" or "local" without blanks; empty when no name starts here.
    std::u16string qualifiedName() {
        if (at_ >= text_.size() || !nameStart(text_[at_])) {
            return {};
        }
        std::u16string name = ncName();
        // The colon is taken only when a name follows directly. Otherwise it stays for the next
        // token.
        if (ahead(u":") && !ahead(u"::") && at_ + 1 < text_.size() && nameStart(text_[at_ + 1])) {
            ++at_;
            name += u":" + ncName();
        }
        return name;
    }

    Token name(bool operand) {
        using K = Token::Kind;
        Token token = make(K::nameTest, 0);
        if (operand) {
            // After an operand only the four operator names can follow. In "a b" the second name
            // is refused at its first character.
            token.text = ncName();
            if (token.text != u"and" && token.text != u"or" && token.text != u"div" && token.text != u"mod") {
                malformed(token.at);
            }
            token.kind = K::operatorName;
            return token;
        }
        token.text = ncName();
        const bool prefixed = ahead(u":") && !ahead(u"::");
        // The star is taken here together with its prefix. Left to next(), it would follow a name
        // test and become a multiplication.
        if (prefixed && at_ + 1 < text_.size() && text_[at_ + 1] == u'*') {
            token.text += u":*";
            at_ += 2;
            return token;
        }
        if (prefixed) {
            ++at_;
            if (at_ >= text_.size() || !nameStart(text_[at_])) {
                malformed(at_);
            }
            token.text += u":" + ncName();
        }
        // Looks past blanks without moving at_, so "count (x)" is still a function and "child ::
        // a" still an axis. The text compared below includes any prefix, so a prefixed "text"
        // before "(" is a function name, not a node type.
        std::size_t after = at_;
        while (after < text_.size() && blank(text_[after])) {
            ++after;
        }
        if (after < text_.size() && text_[after] == u'(') {
            const bool type = token.text == u"node" || token.text == u"text" || token.text == u"comment" ||
                              token.text == u"processing-instruction";
            token.kind = type ? K::nodeType : K::functionName;
        } else if (text_.compare(after, 2, u"::") == 0) {
            token.kind = K::axisName;
        }
        return token;
    }

    // A reference, not a copy: the expression must live as long as the lexer, which lex() uses
    // only within one statement.
    const std::u16string& text_;
    std::size_t at_ = 0;
};

}  // namespace

std::vector<Token> lex(const std::u16string& expression) {
    return Lexer(expression).tokens();
}

void malformed(std::size_t at) {
    // Positions count from zero in UTF-16 units, while the message counts from one: the refused
    // "b" of "a b" has position 2 and is reported as character 3.
    refuse("XPath not well-formed at character " + std::to_string(at + 1));
}

}  // namespace korvo::plugin::xml::xpath
