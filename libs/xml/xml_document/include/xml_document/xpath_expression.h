#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A request's XPath 1.0 expression as a tree: what the document's XPath requests evaluate and what a document read as
// a stream follows, read by one parser.
namespace korvo::plugin::xml::xpath {

enum class Type { nodeSet, number, string, boolean };

enum class Axis {
    ancestor,
    ancestorOrSelf,
    attribute,
    child,
    descendant,
    descendantOrSelf,
    following,
    followingSibling,
    namespaces,
    parent,
    preceding,
    precedingSibling,
    self
};

struct NodeTest {
    enum class Kind { name, anyName, namespaceName, node, text, comment, processingInstruction };
    Kind kind = Kind::node;
    std::u16string prefix;  // of a name or "prefix:*"; empty: none
    std::u16string local;   // of a name; the target of processing-instruction("target")
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Step {
    Axis axis = Axis::child;
    NodeTest test;
    std::vector<ExprPtr> predicates;
};

enum class Function {
    last,
    position,
    count,
    id,
    localName,
    namespaceUri,
    name,
    string,
    concat,
    startsWith,
    contains,
    substringBefore,
    substringAfter,
    substring,
    stringLength,
    normalizeSpace,
    translate,
    boolean,
    notFunction,
    trueFunction,
    falseFunction,
    lang,
    number,
    sum,
    floor,
    ceiling,
    round
};
// How many functions there are (round is the last): the parser and the evaluator each have a table of one row for
// each, checked against it as they compile.
inline constexpr std::size_t functionCount = static_cast<std::size_t>(Function::round) + 1;

// Whether a table of `function` rows has one row for each Function, row i for Function i, so that it is indexed by
// the function.
template <class Row, std::size_t size>
constexpr bool oneRowPerFunction(const Row (&table)[size]) {
    for (std::size_t i = 0; i < size; ++i) {
        if (table[i].function != static_cast<Function>(i)) {
            return false;
        }
    }
    return size == functionCount;
}

enum class Operator { orOp, andOp, eq, ne, lt, le, gt, ge, add, sub, mul, div, mod };

struct Expr {
    enum class Kind {
        // Operands joined left to right by `operators` (one fewer): "or", "and", comparisons, arithmetic.
        chain,
        negation,
        unionOp,
        // [filter [filterPredicates]] or the root (absolute) or the context node, then the steps.
        path,
        literal,
        number,
        function
    };
    Kind kind = Kind::literal;
    Type type = Type::string;
    std::vector<ExprPtr> operands;  // a chain's, a union's, the negated one, a function's arguments
    std::vector<Operator> operators;
    ExprPtr filter;
    std::vector<ExprPtr> filterPredicates;
    bool absolute = false;
    std::vector<Step> steps;
    std::u16string text;  // a literal's value, a function's name
    double value = 0;     // a number's
    Function function = Function::last;
    // Whether the value depends on the context node, and on the context position or size (position(), last()),
    // beyond what the expression's own predicates take as their context.
    bool usesNode = false;
    bool usesPosition = false;
};

// The tree of the expression. XmlException 31009, with the reason attached, for one longer than 4,096 characters or
// nested deeper than 64 (brackets, parentheses, function calls, unary minus signs): the parser counts both as it
// reads, so that no request makes it recurse deeper; and for one that is not XPath 1.0 (a syntax error, an unknown
// function, a wrong count or type of arguments) or names a variable, which no request can bind.
ExprPtr parse(const std::u16string& expression);
// The same for a wide expression, a character above U+FFFF as its surrogate pair.
ExprPtr parse(const std::wstring& expression);

// Whether a predicate selects by position: its value is a number, or it asks position() or last().
bool positional(const Expr& predicate);

}  // namespace korvo::plugin::xml::xpath
