/*
 * Walks a parsed expression before evaluation and refuses forms outside the supported subset,
 * among them predicates that would read an element's whole subtree for its string value.
 * checkEvaluable begins with the selecting part, unions and paths, and hands predicates to
 * checkValue, which descends through operands and applies narrower rules to paths. The kind of
 * context node travels along, because an attribute's value is cheap to read and an element's is
 * not. A refusal never returns, so coming back means the checks passed. positional answers a
 * separate question, on which the evaluator bases its way of working.
 */
#include "xpath_expression.h"

namespace korvo::plugin::xml::internal::xpath {
namespace {

// A predicate's context node: one whose string value reads its subtree, or an attribute.
enum class Context { node, attribute };

[[noreturn]] void unsupported(const std::string& what) {
    refuse("XPath form not supported: " + what);
}

void checkValue(const Expr& expression, Context context);

void checkSteps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (step.axis == Axis::other) {
            unsupported("an axis other than child, descendant, descendant-or-self, self, attribute and parent");
        }
        for (const ExprPtr& predicate : step.predicates) {
            // The step's axis decides what "." means in its predicates: @a[. = 'x'] passes, while
            // a[. = 'x'] is refused for reading an element's text.
            checkValue(*predicate, step.axis == Axis::attribute ? Context::attribute : Context::node);
        }
    }
}

void checkSelection(const Expr& expression) {
    switch (expression.kind) {
        case Expr::Kind::unionOp:
            for (const ExprPtr& operand : expression.operands) {
                checkSelection(*operand);
            }
            return;
        case Expr::Kind::path:
            if (expression.filter) {
                checkSelection(*expression.filter);
            }
            for (const ExprPtr& predicate : expression.filterPredicates) {
                // Always the stricter context, even when the filter happens to select attributes.
                checkValue(*predicate, Context::node);
            }
            checkSteps(expression.steps);
            return;
        default:
            refuse("XPath form not supported: the function ", expression.text);
    }
}

// Inside a predicate a path reaches the context node and its attributes, without predicates of its own.
void checkLocalPath(const Expr& path) {
    if (path.filter || path.absolute) {
        unsupported("a location path from the root or from a value inside a predicate");
    }
    for (const Step& step : path.steps) {
        if (step.axis != Axis::self && step.axis != Axis::attribute) {
            unsupported("a location path inside a predicate to other nodes than the context node and its attributes");
        }
        if (!step.predicates.empty()) {
            unsupported("a predicate inside a predicate's location path");
        }
    }
}

// A local path that may select a node with a subtree: its string value would read the whole subtree.
bool subtreeValued(const Expr& expression, Context context) {
    if (expression.kind != Expr::Kind::path || context == Context::attribute) {
        return false;
    }
    // Only self and attribute steps get past checkLocalPath, so one attribute step means the path
    // ends at attributes or at nothing. The node test is not looked at: self::text() counts as a
    // subtree too.
    for (const Step& step : expression.steps) {
        if (step.axis == Axis::attribute) {
            return false;
        }
    }
    return true;
}

void refuseSubtreeValue(const Expr& operand, Context context) {
    if (subtreeValued(operand, context)) {
        unsupported("the string value of an element inside a predicate");
    }
}

void checkChain(const Expr& chain, Context context) {
    // Follows the type of the result so far, since the chain is evaluated from left to right. In
    // ". = 'x'" the first operand is refused, in "@a = ." the second; "true() = ." passes because
    // it needs only whether a node exists.
    Type left = chain.operands.front()->type;
    for (std::size_t i = 0; i < chain.operators.size(); ++i) {
        const Operator op = chain.operators[i];
        const Expr& right = *chain.operands[i + 1];
        const bool logical = op == Operator::orOp || op == Operator::andOp;
        const bool arithmetic = op == Operator::add || op == Operator::sub || op == Operator::mul ||
                                op == Operator::div || op == Operator::mod;
        // A node-set compared with a boolean is converted to a boolean; otherwise to strings or numbers.
        if (arithmetic || (!logical && left != Type::boolean)) {
            refuseSubtreeValue(right, context);
        }
        // The first operand is a left side only for the first operator. Later left sides are
        // results, which are numbers or booleans and read no node.
        if (i == 0 && (arithmetic || (!logical && right.type != Type::boolean))) {
            refuseSubtreeValue(*chain.operands.front(), context);
        }
        left = arithmetic ? Type::number : Type::boolean;
    }
}

void checkValue(const Expr& expression, Context context) {
    // Operands are checked before the form that holds them, so the cases below can rely on them.
    for (const ExprPtr& operand : expression.operands) {
        checkValue(*operand, context);
    }
    switch (expression.kind) {
        case Expr::Kind::literal:
        case Expr::Kind::number:
            return;
        case Expr::Kind::unionOp:
            unsupported("a union inside a predicate");
        case Expr::Kind::path:
            checkLocalPath(expression);
            return;
        case Expr::Kind::negation:
            // A minus turns its operand into a number, and a node-set gets there through its
            // string value.
            refuseSubtreeValue(*expression.operands.front(), context);
            return;
        case Expr::Kind::chain:
            checkChain(expression, context);
            return;
        case Expr::Kind::function:
            break;
    }
    switch (expression.function) {
        case Function::other:
            refuse("XPath form not supported: the function ", expression.text);
        case Function::number:
            // Without an argument number() reads the context node itself, just as number(.) would.
            if (expression.operands.empty() && context == Context::node) {
                unsupported("the string value of an element inside a predicate");
            }
            if (!expression.operands.empty()) {
                refuseSubtreeValue(*expression.operands.front(), context);
            }
            return;
        // The remaining functions ask for positions, names, counts or truth, and read no string
        // value.
        default:
            return;
    }
}

bool usesPosition(const Expr& expression) {
    if (expression.kind == Expr::Kind::function &&
        (expression.function == Function::position || expression.function == Function::last)) {
        return true;
    }
    // Operands are enough to search: a path inside a predicate cannot carry predicates of its own.
    for (const ExprPtr& operand : expression.operands) {
        if (usesPosition(*operand)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void checkEvaluable(const Expr& expression) {
    if (expression.type == Type::nodeSet) {
        checkSelection(expression);
    }
}

bool positional(const Expr& predicate) {
    // A numeric predicate is short for a comparison with position(): a[2] means a[position() = 2].
    return predicate.type == Type::number || usesPosition(predicate);
}

}  // namespace korvo::plugin::xml::internal::xpath
