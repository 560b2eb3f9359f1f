// Expressions and their values: operators, conversions and comparisons.
#include "xpath_evaluator.h"

#include "xpath_values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace korvo::plugin::xml::xpath {
namespace {

// Instantiated for bool, double and string, always after the caller has brought both sides to one
// type. With a NaN operand only ne holds; an operator that is no comparison gives false.
template <typename T>
bool compareAtoms(Operator op, const T& left, const T& right) {
    switch (op) {
        case Operator::eq:
            return left == right;
        case Operator::ne:
            return left != right;
        case Operator::lt:
            return left < right;
        case Operator::le:
            return left <= right;
        case Operator::gt:
            return left > right;
        case Operator::ge:
            return left >= right;
        default:
            return false;
    }
}

bool relational(Operator op) {
    return op == Operator::lt || op == Operator::le || op == Operator::gt || op == Operator::ge;
}

// The operator with its operands swapped: a < b is b > a.
Operator swapped(Operator op) {
    switch (op) {
        case Operator::lt:
            return Operator::gt;
        case Operator::le:
            return Operator::ge;
        case Operator::gt:
            return Operator::lt;
        case Operator::ge:
            return Operator::le;
        // Equality and inequality are symmetric, so they stay as they are.
        default:
            return op;
    }
}

double arithmetic(Operator op, double left, double right) {
    switch (op) {
        case Operator::add:
            return left + right;
        case Operator::sub:
            return left - right;
        case Operator::mul:
            return left * right;
        case Operator::div:
            return left / right;
        // Only mod gets here from chain. The result of fmod takes the sign of the dividend, so -5
        // mod 2 is -1, and a zero divisor gives NaN.
        default:
            return std::fmod(left, right);
    }
}

}  // namespace

std::vector<Node> Evaluator::select(const Expr& expression, Node context) {
    const Value result = evaluate(expression, Context{context, 1, 1});
    // The expression must yield a node-set, since other values leave this pointer null. The vector
    // is copied out because the value may be shared with constants_.
    return *result.nodes;
}

Value Evaluator::makeString(std::u16string text) {
    budget_.charge(allocationUnits + text.size());
    Value value;
    value.type = Type::string;
    value.string = std::make_shared<const std::u16string>(std::move(text));
    return value;
}

// An expression that asks nothing of its context has one value for the whole evaluation: a path from the root inside
// a predicate is walked once, not once per node.
Value Evaluator::evaluate(const Expr& expression, const Context& context) {
    // Charged before the cache is consulted, so even a reused constant costs units each time it is
    // asked for.
    budget_.charge(allocationUnits);
    if (expression.usesNode || expression.usesPosition || expression.kind == Expr::Kind::number) {
        return compute(expression, context);
    }
    // The key is the address of the expression, so the tree must stay alive and in place for as
    // long as this evaluator is used.
    const auto known = constants_.find(&expression);
    if (known != constants_.end()) {
        return known->second;
    }
    // Computing can recurse into evaluate and add entries for nested expressions, which may
    // invalidate the iterator found above; hence a fresh emplace afterwards. If the computation
    // throws, nothing is stored.
    Value value = compute(expression, context);
    return constants_.emplace(&expression, std::move(value)).first->second;
}

Value Evaluator::compute(const Expr& expression, const Context& context) {
    switch (expression.kind) {
        case Expr::Kind::literal:
            return makeString(expression.text);
        case Expr::Kind::number:
            return numberValue(expression.value);
        case Expr::Kind::negation:
            // Operands go through evaluate rather than compute, so each is charged and may come
            // from the cache.
            return numberValue(-toNumber(evaluate(*expression.operands.front(), context)));
        case Expr::Kind::chain:
            return chain(expression, context);
        case Expr::Kind::unionOp:
            return nodesValue(unionOf(expression, context));
        case Expr::Kind::path:
            return nodesValue(path(expression, context));
        case Expr::Kind::function:
            return function(expression, context);
    }
    return Value();
}

// Folds the operands into one sorted set: {1, 3} and {3, 5} merge to {1, 3, 5}. Each operand has
// to be a node-set already in document order without duplicates, or set_union would give a wrong
// result.
std::vector<Node> Evaluator::unionOf(const Expr& expression, const Context& context) {
    std::vector<Node> joined;
    for (const ExprPtr& operand : expression.operands) {
        const Value part = evaluate(*operand, context);
        std::vector<Node> merged;
        // The set joined so far is read again for each operand, so three disjoint operands of 10
        // nodes cost 10, 20 and 30 units.
        budget_.charge(joined.size() + part.nodes->size());
        std::set_union(joined.begin(), joined.end(), part.nodes->begin(), part.nodes->end(),
                       std::back_inserter(merged));
        joined.swap(merged);
    }
    return joined;
}

// Applies the operators strictly from left to right, with operators[i] joining the result so far
// to operands[i + 1]: 8 - 3 - 2 becomes 5 - 2, then 3. There must be one more operand than
// operators, and precedence has to be settled by the shape of the tree.
Value Evaluator::chain(const Expr& expression, const Context& context) {
    Value left = evaluate(*expression.operands.front(), context);
    for (std::size_t i = 0; i < expression.operators.size(); ++i) {
        const Operator op = expression.operators[i];
        const Expr& operand = *expression.operands[i + 1];
        if (op == Operator::orOp || op == Operator::andOp) {
            const bool decided = toBoolean(left);
            // True settles an "or" and false settles an "and", so the remaining operands are never
            // evaluated. Returning here also skips every later operator, which relies on a chain
            // not mixing the two.
            if (decided == (op == Operator::orOp)) {
                return booleanValue(decided);
            }
            // An undecided left side has no further influence, so the right operand's boolean
            // becomes the result so far.
            left = booleanValue(toBoolean(evaluate(operand, context)));
            continue;
        }
        const Value right = evaluate(operand, context);
        if (op == Operator::add || op == Operator::sub || op == Operator::mul || op == Operator::div ||
            op == Operator::mod) {
            left = numberValue(arithmetic(op, toNumber(left), toNumber(right)));
        } else {
            // The boolean feeds the next comparison: 3 > 2 > 1 becomes true > 1, then 1 > 1, which
            // is false.
            left = booleanValue(compare(op, left, right));
        }
    }
    return left;
}

// Nothing is charged, as only emptiness is looked at. The string "false" is therefore true, and so
// is a node-set whose single node has no text.
bool Evaluator::toBoolean(const Value& value) {
    switch (value.type) {
        case Type::boolean:
            return value.boolean;
        case Type::number:
            // NaN differs from 0, so it needs its own test to count as false.
            return value.number != 0 && !std::isnan(value.number);
        case Type::string:
            return !value.string->empty();
        case Type::nodeSet:
            return !value.nodes->empty();
    }
    return false;
}

double Evaluator::toNumber(const Value& value) {
    switch (value.type) {
        case Type::boolean:
            return value.boolean ? 1 : 0;
        case Type::number:
            return value.number;
        case Type::string:
            budget_.charge(value.string->size());
            return numberOf(*value.string);
        case Type::nodeSet:
            break;
    }
    if (value.nodes->empty()) {
        return notANumber;
    }
    // Only the first node in document order counts. stringValue charges for building the text, and
    // the charge below covers parsing it.
    const std::u16string text = stringValue(value.nodes->front());
    budget_.charge(text.size());
    return numberOf(text);
}

std::u16string Evaluator::toString(const Value& value) {
    switch (value.type) {
        case Type::boolean:
            return value.boolean ? u"true" : u"false";
        case Type::number: {
            std::u16string text = stringOf(value.number);
            budget_.charge(text.size());
            return text;
        }
        case Type::string:
            budget_.charge(value.string->size());
            return *value.string;
        case Type::nodeSet:
            break;
    }
    return value.nodes->empty() ? std::u16string() : stringValue(value.nodes->front());
}

std::u16string Evaluator::stringValue(Node node) {
    budget_.charge(allocationUnits);
    // A sub above 0 marks a namespace node, so this test must come before the entry at its index
    // is consulted.
    if (node.sub > 0) {
        const std::u16string_view uri = namespaceOf(node).uri;
        budget_.charge(uri.size());
        return std::u16string(uri);
    }
    const Model::Entry& entry = model_[node.index];
    std::u16string value;
    const auto append = [&](std::u16string_view chunk) {
        budget_.charge(chunk.size());
        value.append(chunk);
        return true;
    };
    if (entry.kind != NodeKind::element && entry.kind != NodeKind::root) {
        model_.eachChunk(node.index, append);
        return value;
    }
    // A subtree is the contiguous index range from the node up to entry.end. Only its text entries
    // contribute, so <a>x<b>y</b></a> gives "xy", yet every entry passed over costs a unit.
    for (Index below = node.index; below < entry.end; ++below) {
        budget_.charge(1);
        if (model_[below].kind == NodeKind::text) {
            model_.eachChunk(below, append);
        }
    }
    return value;
}

std::u16string Evaluator::nodeValue(Node node) {
    if (node.sub == 0) {
        const NodeKind kind = model_[node.index].kind;
        if (kind == NodeKind::element || kind == NodeKind::root) {
            return {};
        }
    }
    return stringValue(node);
}

// Compared as it is read, so that a long string value that differs early costs little.
bool Evaluator::stringValueEquals(Node node, std::u16string_view text) {
    // Nodes other than elements and the root have their value built whole and then compared; the
    // chunkwise comparison below serves text gathered from a subtree.
    if (node.sub > 0 || (model_[node.index].kind != NodeKind::element && model_[node.index].kind != NodeKind::root)) {
        const std::u16string value = stringValue(node);
        budget_.charge(std::min(value.size(), text.size()));
        return value == text;
    }
    std::size_t matched = 0;
    const auto compareChunk = [&](std::u16string_view chunk) {
        // The subtraction cannot wrap, because matched grows only by chunks that fitted into the
        // rest of the text.
        const std::size_t length = std::min(chunk.size(), text.size() - matched);
        budget_.charge(length + 1);
        // Against "abcd", the chunks "ab" and "cd" move matched from 0 to 2 to 4, while "cde" in
        // second place fails on size alone.
        if (chunk.size() > text.size() - matched || chunk != text.substr(matched, chunk.size())) {
            return false;
        }
        matched += chunk.size();
        return true;
    };
    const Model::Entry& entry = model_[node.index];
    for (Index below = node.index; below < entry.end; ++below) {
        budget_.charge(1);
        if (model_[below].kind == NodeKind::text && !model_.eachChunk(below, compareChunk)) {
            return false;
        }
    }
    // The chunks may run out first: "ab" against "abc" leaves matched at 2 of 3.
    return matched == text.size();
}

// XPath's comparisons: a node-set compares true when one of its nodes (by its string value) does, against a boolean
// as a boolean.
bool Evaluator::compare(Operator op, const Value& left, const Value& right) {
    const bool leftNodes = left.type == Type::nodeSet;
    const bool rightNodes = right.type == Type::nodeSet;
    if (leftNodes && rightNodes) {
        return compareNodeSets(op, *left.nodes, *right.nodes);
    }
    if (leftNodes || rightNodes) {
        const Value& nodes = leftNodes ? left : right;
        const Value& other = leftNodes ? right : left;
        if (other.type == Type::boolean) {
            // Both sides keep their original places here, so the operator is not swapped. An empty
            // node-set equals false.
            return compareAtoms(op, toBoolean(left), toBoolean(right));
        }
        // compareNodes expects the nodes on the left, so 5 < nodes is passed on as nodes > 5.
        return compareNodes(leftNodes ? op : swapped(op), *nodes.nodes, other);
    }
    // Order comparisons are numeric even between two strings: "10" < "9" is false. For equality
    // the order of the tests below matters, boolean before number: true = 2 compares true with
    // true.
    if (relational(op)) {
        return compareAtoms(op, toNumber(left), toNumber(right));
    }
    if (left.type == Type::boolean || right.type == Type::boolean) {
        return compareAtoms(op, toBoolean(left), toBoolean(right));
    }
    if (left.type == Type::number || right.type == Type::number) {
        return compareAtoms(op, toNumber(left), toNumber(right));
    }
    budget_.charge(std::min(left.string->size(), right.string->size()) + 1);
    return compareAtoms(op, *left.string, *right.string);
}

// Each node (on the left of `op`) against a number or a string.
bool Evaluator::compareNodes(Operator op, const std::vector<Node>& nodes, const Value& other) {
    const bool asNumbers = other.type == Type::number || relational(op);
    // The other side is converted once, ahead of the loop. An empty node-set makes the result
    // false for every operator, != included.
    const double number = asNumbers ? toNumber(other) : 0;
    for (const Node node : nodes) {
        if (asNumbers) {
            const std::u16string text = stringValue(node);
            budget_.charge(text.size());
            if (compareAtoms(op, numberOf(text), number)) {
                return true;
            }
        } else if (stringValueEquals(node, *other.string) == (op == Operator::eq)) {
            // Only eq and ne reach this branch, so one test serves both: nodes "a" and "b" against
            // "a" satisfy != through "b".
            return true;
        }
    }
    return false;
}

// Linear in the two node-sets: "=" looks each string of one up among those of the other, "!=" needs two different
// strings, and an order holds between some two numbers when it holds between the extreme ones.
bool Evaluator::compareNodeSets(Operator op, const std::vector<Node>& left, const std::vector<Node>& right) {
    if (left.empty() || right.empty()) {
        return false;
    }
    if (op == Operator::eq) {
        // The strings of the smaller side go into the set; the larger side is then read one node
        // at a time and stops at the first hit.
        const bool leftSmaller = left.size() <= right.size();
        std::unordered_set<std::u16string> strings;
        for (const Node node : leftSmaller ? left : right) {
            std::u16string value = stringValue(node);
            budget_.charge(allocationUnits + value.size());
            strings.insert(std::move(value));
        }
        for (const Node node : leftSmaller ? right : left) {
            const std::u16string value = stringValue(node);
            budget_.charge(allocationUnits + value.size());
            if (strings.count(value) != 0) {
                return true;
            }
        }
        return false;
    }
    if (op == Operator::ne) {
        // If every string on both sides equals this one, no pair differs. If one does differ, it
        // forms a pair either with this string or with an equal one opposite: {a, b} != {a} holds
        // through b and a.
        const std::u16string first = stringValue(left.front());
        for (const std::vector<Node>* side : {&right, &left}) {
            for (const Node node : *side) {
                if (!stringValueEquals(node, first)) {
                    return true;
                }
            }
        }
        return false;
    }
    // The least and greatest number of each side; NaN compares false with everything.
    struct Extremes {
        double least = std::numeric_limits<double>::infinity();
        double greatest = -std::numeric_limits<double>::infinity();
        // Stays false for a side without a single number. Its untouched starting infinities could
        // otherwise pass <= or >= against a real infinity on the other side.
        bool any = false;
    };
    const auto extremes = [&](const std::vector<Node>& nodes) {
        Extremes found;
        for (const Node node : nodes) {
            const std::u16string text = stringValue(node);
            budget_.charge(text.size());
            const double number = numberOf(text);
            if (!std::isnan(number)) {
                found.least = std::min(found.least, number);
                found.greatest = std::max(found.greatest, number);
                found.any = true;
            }
        }
        return found;
    };
    const Extremes l = extremes(left);
    const Extremes r = extremes(right);
    if (!l.any || !r.any) {
        return false;
    }
    // For left {3, 9} and right {5}, < tests 3 < 5 and > tests 9 > 5, so both hold, though through
    // different nodes.
    const bool less = op == Operator::lt || op == Operator::le;
    return less ? compareAtoms(op, l.least, r.greatest) : compareAtoms(op, l.greatest, r.least);
}

}  // namespace korvo::plugin::xml::xpath
