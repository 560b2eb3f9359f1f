#pragma once

#include "xml_document/xpath_expression.h"
#include "xpath_budget.h"
#include "xpath_model.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvo::plugin::xml::xpath {

// One of XPath's four types of value.
struct Value {
    Type type = Type::boolean;
    bool boolean = false;
    double number = 0;
    std::shared_ptr<const std::u16string> string;
    std::shared_ptr<const std::vector<Node>> nodes;  // in document order, each once
};

inline Value booleanValue(bool boolean) {
    Value value;
    value.type = Type::boolean;
    value.boolean = boolean;
    return value;
}

inline Value numberValue(double number) {
    Value value;
    value.type = Type::number;
    value.number = number;
    return value;
}

inline Value nodesValue(std::vector<Node> nodes) {
    Value value;
    value.type = Type::nodeSet;
    value.nodes = std::make_shared<const std::vector<Node>>(std::move(nodes));
    return value;
}

// The node an expression is evaluated at, its position and the size of the context.
struct Context {
    Node node;
    std::size_t position = 1;
    std::size_t size = 1;
};

// A namespace node: a prefix in scope at an element (interned; the empty string for the default namespace) and its
// namespace.
struct NamespaceNode {
    std::uint32_t prefix;
    std::u16string_view uri;
};

// A name test's names as the evaluated document's model holds them: the id of its namespace (Model::noSpace for
// none) and of its local name (0 for none). Every name test of an expression has them before it is evaluated
// (bindNames), by the test's place in the expression's tree.
struct NameIds {
    std::uint32_t space = 0;
    std::uint32_t local = 0;
};
using BoundNames = std::unordered_map<const NodeTest*, NameIds>;

class FunctionCall;

// Evaluates XPath 1.0 over a model, every unit of work charged to the budget: a step walks each node its axis reaches
// from the context node-set once where its predicates do not ask for positions, and once per context node where
// they do; node-sets are kept in document order by the model's indexes; comparisons of node-sets convert each node
// once; an expression that does not depend on its context is evaluated once; the namespaces in scope are made once
// for each element that declares some, and shared below it.
class Evaluator {
public:
    // The names of the expressions it evaluates, bound to the model's (bindNames).
    Evaluator(const Model& model, const BoundNames& names, Budget& budget)
        : model_(model), names_(names), budget_(budget) {}

    // The nodes of a node-set expression from the context node.
    std::vector<Node> select(const Expr& expression, Node context);
    // XPath's string value of a node.
    std::u16string stringValue(Node node);
    // The value of the node as a DOM node holds it: an attribute's value, a text node's text, the data of a comment or
    // instruction, a namespace node's namespace; empty for an element or the root.
    std::u16string nodeValue(Node node);

private:
    // The core functions (xpath_functions.cpp) evaluate their arguments and convert them as the rest does.
    friend class FunctionCall;

    Value evaluate(const Expr& expression, const Context& context);
    Value compute(const Expr& expression, const Context& context);
    Value chain(const Expr& expression, const Context& context);
    Value function(const Expr& expression, const Context& context);

    std::vector<Node> path(const Expr& expression, const Context& context);
    std::vector<Node> step(const std::vector<Node>& in, Axis axis, const NodeTest& test,
                           const std::vector<ExprPtr>& predicates);
    // A name test with its names.
    struct BoundTest {
        const NodeTest& test;
        NameIds ids;
    };
    std::vector<Node> axisUnion(const std::vector<Node>& in, Axis axis, const BoundTest& test);
    std::vector<Node> axisFrom(Node node, Axis axis, const BoundTest& test, std::size_t limit);
    std::vector<Node> walkers(const std::vector<Node>& in, Axis axis);
    template <typename Visit>
    void walk(Axis axis, Node from, Visit&& visit);
    template <typename Visit>
    void scan(Index from, Index to, Visit&& visit);
    template <typename Visit>
    void jump(Index from, Index to, Visit&& visit);
    template <typename Visit>
    void climb(Index from, std::size_t most, Visit&& visit);
    template <typename Visit>
    void scanBack(Index last, Visit&& visit);
    std::vector<Node> filtered(std::vector<Node> candidates, const Expr& predicate);
    std::vector<Node> unionOf(const Expr& expression, const Context& context);
    std::vector<Node> idsOf(const Value& argument);
    void readIds();

    bool matches(const BoundTest& test, Node node, Axis axis);
    Index parentOf(Node node) const;
    Index ownerOf(Node node) const;
    Index followingFrom(Node node) const;
    NamespaceNode namespaceOf(Node node) const;
    Index declaringFrom(Index element);
    const std::vector<Index>& scopeOf(Index element);
    std::uint32_t scopeBelow(std::uint32_t outer, Index element);
    template <typename Visit>
    void eachNamespace(Index element, Visit&& visit);
    Index previousSibling(Index index);
    void sortUnique(std::vector<Node>& nodes);
    void appendCompacting(std::vector<Node>& to, const std::vector<Node>& more, std::size_t& compactAt);

    bool toBoolean(const Value& value);
    double toNumber(const Value& value);
    std::u16string toString(const Value& value);
    Value makeString(std::u16string text);
    bool compare(Operator op, const Value& left, const Value& right);
    bool compareNodes(Operator op, const std::vector<Node>& nodes, const Value& other);
    bool compareNodeSets(Operator op, const std::vector<Node>& left, const std::vector<Node>& right);
    bool stringValueEquals(Node node, std::u16string_view text);

    const Model& model_;
    const BoundNames& names_;
    Budget& budget_;
    std::unordered_map<const Expr*, Value> constants_;
    // Of each entry, the element declaring namespaces nearest to it and the place of its scope in scopes_; the scopes
    // (scopeOf), the first that of no declaration; of each interned prefix, the element whose scope was made last that
    // declares it. Made at the first step that asks.
    static constexpr Index unknown = noIndex - 1;
    static constexpr std::uint32_t noScope = UINT32_MAX;
    std::vector<Index> declaring_;
    std::vector<std::uint32_t> scopeIndex_;
    std::deque<std::vector<Index>> scopes_;
    std::vector<Index> declaredBy_;
    std::vector<Index> previous_;
    std::unordered_map<std::u16string_view, Index> ids_;
    bool idsRead_ = false;
};

// Gives each name test of the expression the model's ids of its names in `names`; a prefix means resolve(prefix), a
// namespace URI, or none when it is not bound (31009).
template <typename Resolve>
void bindNames(const Expr& expression, const Model& model, const Resolve& resolve, BoundNames& names);

namespace detail {
NameIds bindTest(const NodeTest& test, const Model& model, std::optional<std::u16string_view> uri);
}

template <typename Resolve>
void bindNames(const Expr& expression, const Model& model, const Resolve& resolve, BoundNames& names) {
    const auto steps = [&](const std::vector<Step>& all) {
        for (const Step& step : all) {
            std::optional<std::u16string_view> uri;
            if (!step.test.prefix.empty()) {
                uri = resolve(step.test.prefix);
                if (!uri) {
                    refuse("XPath prefix not declared: ", step.test.prefix);
                }
            }
            names[&step.test] = detail::bindTest(step.test, model, uri);
            for (const ExprPtr& predicate : step.predicates) {
                bindNames(*predicate, model, resolve, names);
            }
        }
    };
    for (const ExprPtr& operand : expression.operands) {
        bindNames(*operand, model, resolve, names);
    }
    if (expression.filter) {
        bindNames(*expression.filter, model, resolve, names);
    }
    for (const ExprPtr& predicate : expression.filterPredicates) {
        bindNames(*predicate, model, resolve, names);
    }
    steps(expression.steps);
}

}  // namespace korvo::plugin::xml::xpath
