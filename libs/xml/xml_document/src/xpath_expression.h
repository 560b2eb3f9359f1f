#pragma once

#include <memory>
#include <string>
#include <vector>

// A request's XPath 1.0 expression as a tree, for the evaluator of XPath requests (xpath_requests.cpp). Every XPath 1.0
// expression within checkXPath's bounds parses; the parts that are evaluated must keep each step linear in the
// document, and anything else there is refused with 31009 before the document is looked at (see checkEvaluable).
namespace korvo::plugin::xml::internal::xpath {

// XmlException 31009 with the reason attached (the subject, in UTF-8, after it), thrown as a failed evaluation.
[[noreturn]] void refuse(const std::string& reason, const std::u16string& subject = {});

enum class Type { nodeSet, number, string, boolean };

enum class Axis { child, descendant, descendantOrSelf, self, attribute, parent, other };

struct NodeTest {
    enum class Kind { name, anyName, namespaceName, node, text, comment, processingInstruction };
    Kind kind = Kind::node;
    std::u16string prefix;  // of a name or "prefix:*"
    std::u16string uri;     // the prefix's namespace, once bound; empty for a name without prefix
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
    localName,
    namespaceUri,
    name,
    boolean,
    notFunction,
    trueFunction,
    falseFunction,
    number,
    // XPath's other functions: parsed, never evaluated.
    other
};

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
    Function function = Function::other;
};

// The expression's tree; 31009 for one that is not XPath 1.0 (a syntax error, an unknown function, a wrong count or
// type of arguments).
ExprPtr parse(const std::u16string& expression);

// Gives each prefix of the expression's name tests its namespace; 31009 for a prefix that has none.
template <typename Resolve>
void bind(Expr& expression, const Resolve& resolve);

// Refuses with 31009 what the evaluator would not answer in linear time: it answers node-set expressions made of
// unions and location paths along the child, descendant(-or-self), self, attribute and parent axes, with predicates
// over the context node's name, namespace and attributes, its position and the last position, numbers and literals,
// and "and", "or", not(), comparisons and arithmetic of those. A location path inside a predicate reaches only the
// context node itself and its attributes: one from the root or to other elements is evaluated once per node, so
// nested ones multiply. The string value of an element inside a predicate reads its whole subtree, once per node.
// An expression of another type selects nothing and is not evaluated.
void checkEvaluable(const Expr& expression);

// Whether the predicate selects by position: a number, or an expression of position() or last().
bool positional(const Expr& predicate);

template <typename Resolve>
void bind(std::vector<Step>& steps, const Resolve& resolve) {
    for (Step& step : steps) {
        if (!step.test.prefix.empty()) {
            const std::u16string* uri = resolve(step.test.prefix);
            if (uri == nullptr) {
                refuse("XPath prefix not declared: ", step.test.prefix);
            }
            step.test.uri = *uri;
        }
        for (ExprPtr& predicate : step.predicates) {
            bind(*predicate, resolve);
        }
    }
}

template <typename Resolve>
void bind(Expr& expression, const Resolve& resolve) {
    for (ExprPtr& operand : expression.operands) {
        bind(*operand, resolve);
    }
    if (expression.filter) {
        bind(*expression.filter, resolve);
    }
    for (ExprPtr& predicate : expression.filterPredicates) {
        bind(*predicate, resolve);
    }
    bind(expression.steps, resolve);
}

}  // namespace korvo::plugin::xml::internal::xpath
