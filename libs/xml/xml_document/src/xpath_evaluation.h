#pragma once

#include "xpath_expression.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal::xpath {

using Node = const xercesc::DOMNode*;

// What requests read of a document besides its nodes: the namespace of each prefix's first declaration in document
// order, which a prefix in an expression means, and how many nodes it holds, which bounds a request's work.
struct DocumentFacts {
    std::unordered_map<std::u16string, std::u16string> prefixes;
    std::size_t nodes = 0;
};

DocumentFacts factsOf(Node document);

struct Nodes;
struct Position;
struct Value;

// One evaluation of a bound expression that checkEvaluable accepted, over the DOM as it is. Each step walks each node
// it reaches at most once and keeps document order without comparing nodes, so a request costs time linear in the
// document and the expression; every node visited and every operation counts against the budget, beyond which the
// request is refused with 31009.
class Evaluation {
public:
    explicit Evaluation(std::size_t budget) : budget_(budget) {}

    // The node-set of the expression from the context node (the document node or an element), in document order.
    std::vector<Node> select(const Expr& expression, Node context);

    // XPath's string value of a node: the text below an element or the document, the value of any other node.
    static std::u16string stringValue(Node node);

private:
    void charge(std::size_t units = 1);

    Nodes selection(const Expr& expression, Node context);
    Nodes path(const Expr& expression, Node context);
    Nodes step(Nodes in, const Step& step);
    Nodes children(const Nodes& in, const Step& step, bool everyNodeBelow);
    Nodes descendants(const Nodes& in, const Step& step);
    Nodes attributes(const Nodes& in, const Step& step, bool everyNodeBelow);
    Nodes selves(const Nodes& in, const Step& step);
    Nodes parents(const Nodes& in, const Step& step);
    std::vector<Node> inDocumentOrder(const std::vector<Node>& nodes);
    template <typename Visit>
    void eachBelow(const std::vector<Node>& nodes, Visit visit);
    std::vector<Node> childCandidates(Node parent, const NodeTest& test);
    std::vector<Node> attributeCandidates(Node element, const NodeTest& test);

    std::vector<Node> filtered(std::vector<Node> candidates, const std::vector<ExprPtr>& predicates);
    bool passes(Node node, const std::vector<ExprPtr>& predicates);
    bool holds(const Expr& predicate, const Position& at);
    Value value(const Expr& expression, const Position& at);
    Value chain(const Expr& expression, const Position& at);
    Value function(const Expr& expression, const Position& at);
    std::vector<Node> localPath(const Expr& expression, Node context);
    bool compare(Operator op, const Value& left, const Value& right);
    double numberOf(const Value& value);
    // The string value of a node, kept until the evaluation ends.
    std::u16string_view textOf(Node node);

    std::size_t budget_;
    std::size_t spent_ = 0;
    std::deque<std::u16string> kept_;
};

}  // namespace korvo::plugin::xml::internal::xpath
