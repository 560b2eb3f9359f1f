/*
 * Evaluates a checked XPath expression on a Xerces DOM and gives the selected nodes in document
 * order, each once. select enters selection, which merges unions and leaves other forms to path;
 * path feeds the result of one step into the next, and predicates run through holds and value. A
 * flag on each intermediate result says whether its nodes may be handled one by one or their
 * subtrees have to be merged in a single walk. Work is charged against one budget per Evaluation,
 * which also keeps the strings it builds, because values hold only views.
 */
#include "xpath_evaluation.h"

#include <xercesc/dom/DOM.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace korvo::plugin::xml::internal::xpath {

using xercesc::DOMNode;

// Both promises must hold between steps. Take a with the children b and c, and x inside b:
// children gathered one by one from a and b come as b, c, x, while document order is b, x, c.
// Setting flat wrongly would therefore break the order of the result.
struct Nodes {
    std::vector<Node> nodes;  // in document order, each once
    bool flat = true;         // no node is below another: their subtrees lie apart, in the same order
};

// What position() and last() answer from: the position counts from 1 among the candidates that
// reached the predicate, and size is their number.
struct Position {
    Node node;
    std::size_t position;
    std::size_t size;
};

// The type says which of the other fields counts; the rest keep their defaults.
struct Value {
    Type type = Type::boolean;
    bool boolean = false;
    double number = 0;
    std::u16string_view string;  // into the expression or the DOM, or kept by the evaluation
    std::vector<Node> nodes;
};

namespace {

constexpr std::u16string_view xmlnsNamespace = u"http://www.w3.org/2000/xmlns/";
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Xerces gives null for an absent string. Turning it into an empty view lets a node without a
// namespace compare equal to an empty URI.
std::u16string_view text(const XMLCh* value) {
    return value == nullptr ? std::u16string_view() : std::u16string_view(value);
}

// The nodes of XPath's data model (a DOCTYPE is none).
bool modelled(Node node) {
    switch (node->getNodeType()) {
        case DOMNode::ELEMENT_NODE:
        case DOMNode::ATTRIBUTE_NODE:
        case DOMNode::TEXT_NODE:
        case DOMNode::CDATA_SECTION_NODE:
        case DOMNode::COMMENT_NODE:
        case DOMNode::PROCESSING_INSTRUCTION_NODE:
        case DOMNode::DOCUMENT_NODE:
            return true;
        default:
            return false;
    }
}

bool parent(Node node) {
    // Attributes are left out on purpose: in the DOM they have text children, which XPath does not
    // know and a walk must not enter.
    return node->getNodeType() == DOMNode::ELEMENT_NODE || node->getNodeType() == DOMNode::DOCUMENT_NODE;
}

bool attribute(Node node) {
    return node->getNodeType() == DOMNode::ATTRIBUTE_NODE;
}

Node firstChild(Node node) {
    Node child = node->getFirstChild();
    // Skips nodes outside the model, so callers see only children that XPath knows.
    while (child != nullptr && !modelled(child)) {
        child = child->getNextSibling();
    }
    return child;
}

Node nextSibling(Node node) {
    Node sibling = node->getNextSibling();
    while (sibling != nullptr && !modelled(sibling)) {
        sibling = sibling->getNextSibling();
    }
    return sibling;
}

// Calls visit(node, depth) for the top node and every node below it, attributes aside, in document order, without
// recursion.
template <typename Visit>
void walk(Node top, Visit&& visit) {
    Node node = top;
    std::size_t depth = 0;
    for (;;) {
        visit(node, depth);
        // Goes down first, which gives document order: a node is visited before anything below it.
        Node next = parent(node) ? firstChild(node) : nullptr;
        if (next != nullptr) {
            ++depth;
            node = next;
            continue;
        }
        // Climbs until some ancestor has a further sibling. The test against top comes first, so
        // the siblings of top itself are never entered.
        while (node != top && (next = nextSibling(node)) == nullptr) {
            node = node->getParentNode();
            --depth;
        }
        // Ends the walk both for a top without children and after the climb back to it.
        if (node == top) {
            return;
        }
        node = next;
    }
}

// A namespace declaration is no attribute in XPath's data model.
bool declaration(Node node) {
    const std::u16string_view uri = text(node->getNamespaceURI());
    const std::u16string_view name = text(node->getNodeName());
    // Attributes created without namespace support carry no URI, so they are recognised by name
    // instead.
    return uri == xmlnsNamespace || (uri.empty() && (name == u"xmlns" || name.substr(0, 6) == u"xmlns:"));
}

template <typename Visit>
void eachAttribute(Node node, Visit&& visit) {
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) {
        return;
    }
    const xercesc::DOMNamedNodeMap* map = node->getAttributes();
    for (XMLSize_t i = 0; map != nullptr && i < map->getLength(); ++i) {
        if (!declaration(map->item(i))) {
            visit(map->item(i));
        }
    }
}

std::u16string_view localNameOf(Node node) {
    // The local name is null for nodes created without namespace support; the name is then cut at
    // its colon, "p:a" giving "a".
    if (const XMLCh* local = node->getLocalName()) {
        return local;
    }
    const std::u16string_view name = text(node->getNodeName());
    const std::size_t colon = name.find(u':');
    return colon == std::u16string_view::npos ? name : name.substr(colon + 1);
}

bool named(Node node) {
    return node->getNodeType() == DOMNode::ELEMENT_NODE || attribute(node);
}

// Whether the node passes the test on an axis whose principal node type is the attribute's or the element's.
bool matches(const NodeTest& test, Node node, bool attributeAxis) {
    const auto type = node->getNodeType();
    switch (test.kind) {
        case NodeTest::Kind::node:
            return true;
        case NodeTest::Kind::text:
            return type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE;
        case NodeTest::Kind::comment:
            return type == DOMNode::COMMENT_NODE;
        case NodeTest::Kind::processingInstruction:
            // For an instruction the name in the test is its target, and an empty one accepts any.
            return type == DOMNode::PROCESSING_INSTRUCTION_NODE &&
                   (test.local.empty() || test.local == text(node->getNodeName()));
        default:
            break;
    }
    // A name test accepts only the principal type of the axis. self::a therefore never matches an
    // attribute, since the self axis passes false here.
    if (type != (attributeAxis ? DOMNode::ATTRIBUTE_NODE : DOMNode::ELEMENT_NODE)) {
        return false;
    }
    if (test.kind == NodeTest::Kind::anyName) {
        return true;
    }
    if (text(node->getNamespaceURI()) != test.uri) {
        return false;
    }
    return test.kind == NodeTest::Kind::namespaceName || localNameOf(node) == test.local;
}

Node parentOf(Node node) {
    // The DOM gives an attribute no parent node; XPath's parent is its owner element. The result
    // is null above the document.
    Node above =
        attribute(node) ? static_cast<const xercesc::DOMAttr*>(node)->getOwnerElement() : node->getParentNode();
    return above != nullptr && modelled(above) ? above : nullptr;
}

std::vector<Node> parentsOnly(const std::vector<Node>& nodes) {
    std::vector<Node> result;
    // Dropping text, comments and attributes loses nothing for child steps, as they have no
    // children in XPath. The order is kept.
    for (Node node : nodes) {
        if (parent(node)) {
            result.push_back(node);
        }
    }
    return result;
}

bool anyPositional(const std::vector<ExprPtr>& predicates) {
    for (const ExprPtr& predicate : predicates) {
        if (positional(*predicate)) {
            return true;
        }
    }
    return false;
}

void append(std::vector<Node>& to, const std::vector<Node>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// A string as a number: blanks, an optional minus and digits with at most one point; anything else is NaN.
double numberOf(std::u16string_view value) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!value.empty() && blank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && blank(value.back())) {
        value.remove_suffix(1);
    }
    std::string ascii;
    bool digits = false;
    bool point = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char16_t c = value[i];
        if (c >= u'0' && c <= u'9') {
            digits = true;
        } else if (c == u'.' && !point) {
            // A second point falls through to the refusal below.
            point = true;
        } else if (!(c == u'-' && i == 0)) {
            // A minus counts only as the first character, so "1-2" and "--1" are NaN.
            return notANumber;
        }
        ascii.push_back(static_cast<char>(c));
    }
    // Only digits, a point and a leading minus get this far, so forms that strtod would also read,
    // such as "1e3" or "inf", have already become NaN. The flag rejects "." and "-", which hold no
    // digit.
    return digits ? std::strtod(ascii.c_str(), nullptr) : notANumber;
}

bool booleanOf(const Value& value) {
    switch (value.type) {
        case Type::boolean:
            return value.boolean;
        case Type::number:
            return value.number != 0 && !std::isnan(value.number);
        case Type::string:
            // Only the length counts: the string "false" is true.
            return !value.string.empty();
        case Type::nodeSet:
            return !value.nodes.empty();
    }
    return false;
}

double numberOf(const Value& value) {
    switch (value.type) {
        case Type::boolean:
            return value.boolean ? 1 : 0;
        case Type::number:
            return value.number;
        case Type::string:
            return numberOf(value.string);
        case Type::nodeSet:
            // A node-set needs its first node's text, which only the Evaluation can keep; its own
            // numberOf deals with that before coming here.
            break;
    }
    return notANumber;
}

Value booleanValue(bool boolean) {
    Value value;
    value.type = Type::boolean;
    value.boolean = boolean;
    return value;
}

Value numberValue(double number) {
    Value value;
    value.type = Type::number;
    value.number = number;
    return value;
}

Value stringOf(std::u16string_view string) {
    Value value;
    value.type = Type::string;
    value.string = string;
    return value;
}

template <typename T>
bool compareAtoms(Operator op, const T& left, const T& right) {
    // With NaN on either side only "!=" is true, as IEEE comparison has it.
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

// The comparison of two values none of which is a node-set.
bool compareValues(Operator op, const Value& left, const Value& right) {
    // Order is always a matter of numbers, even between strings: '10' < '9' compares 10 with 9 and
    // is false.
    if (relational(op)) {
        return compareAtoms(op, numberOf(left), numberOf(right));
    }
    // The order of these tests is the rule: boolean wins over number and number over string. '1.0'
    // = 1 is true as numbers, while '1.0' = '1' is false as strings.
    if (left.type == Type::boolean || right.type == Type::boolean) {
        return compareAtoms(op, booleanOf(left), booleanOf(right));
    }
    if (left.type == Type::number || right.type == Type::number) {
        return compareAtoms(op, numberOf(left), numberOf(right));
    }
    return compareAtoms(op, left.string, right.string);
}

}  // namespace

DocumentFacts factsOf(Node document) {
    DocumentFacts facts;
    walk(document, [&facts](Node node, std::size_t) {
        ++facts.nodes;
        if (node->getNodeType() != DOMNode::ELEMENT_NODE) {
            return;
        }
        const xercesc::DOMNamedNodeMap* map = node->getAttributes();
        // Goes over the raw map instead of eachAttribute, because the declarations left out there
        // are what is wanted here; they count as nodes too.
        for (XMLSize_t i = 0; map != nullptr && i < map->getLength(); ++i) {
            const Node attribute = map->item(i);
            ++facts.nodes;
            const std::u16string_view name = text(attribute->getNodeName());
            // "xmlns:p" yields the prefix p. A default declaration has no prefix and is passed
            // over.
            if (declaration(attribute) && name.substr(0, 6) == u"xmlns:") {
                facts.prefixes.emplace(name.substr(6), text(attribute->getNodeValue()));
            }
        }
    });
    return facts;
}

std::u16string_view Evaluation::textOf(Node node) {
    // Text and attribute values are viewed in the DOM without a copy. Only an element or document
    // needs a string of its own.
    if (!parent(node)) {
        return text(node->getNodeValue());
    }
    // The returned view points into this entry, so kept_ must leave its entries in place while
    // values still use them. The charge by length makes large texts use up the budget.
    kept_.push_back(stringValue(node));
    charge(kept_.back().size());
    return kept_.back();
}

double Evaluation::numberOf(const Value& value) {
    if (value.type != Type::nodeSet) {
        return xpath::numberOf(value);
    }
    // A node-set counts by its first node in document order, and an empty one is NaN.
    return value.nodes.empty() ? notANumber : xpath::numberOf(textOf(value.nodes.front()));
}

std::u16string Evaluation::stringValue(Node node) {
    if (!parent(node)) {
        return std::u16string(text(node->getNodeValue()));
    }
    std::u16string value;
    // Joins the text at every depth: x<b>y</b> inside an element gives "xy". Comments and
    // instructions add nothing.
    walk(node, [&value](Node below, std::size_t) {
        const auto type = below->getNodeType();
        if (type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) {
            value += text(below->getNodeValue());
        }
    });
    return value;
}

void Evaluation::charge(std::size_t units) {
    spent_ += units;
    // Spending exactly the budget is still allowed. The sum runs on over all steps and predicates
    // and is not reset between them.
    if (spent_ > budget_) {
        refuse("XPath needs more than " + std::to_string(budget_) + " steps on this document");
    }
}

std::vector<Node> Evaluation::select(const Expr& expression, Node context) {
    return selection(expression, context).nodes;
}

Nodes Evaluation::selection(const Expr& expression, Node context) {
    if (expression.kind != Expr::Kind::unionOp) {
        return path(expression, context);
    }
    std::vector<Nodes> parts;
    std::vector<Node> all;
    for (const ExprPtr& operand : expression.operands) {
        Nodes part = selection(*operand, context);
        // Empty parts are dropped, so a union with a single part that found something keeps that
        // part's flag and needs no sorting walk.
        if (!part.nodes.empty()) {
            append(all, part.nodes);
            parts.push_back(std::move(part));
        }
    }
    if (parts.size() <= 1) {
        return parts.empty() ? Nodes() : std::move(parts.front());
    }
    // The walk also removes nodes that several operands selected. They may lie inside one another,
    // hence false.
    return {inDocumentOrder(all), false};
}

Nodes Evaluation::path(const Expr& expression, Node context) {
    Nodes current;
    if (expression.filter) {
        current = selection(*expression.filter, context);
        // The filter's predicates count over the whole selection, so (//a)[1] is one node.
        // Removing nodes disturbs neither the order nor the flag.
        current.nodes = filtered(std::move(current.nodes), expression.filterPredicates);
    } else if (expression.absolute && context->getNodeType() != DOMNode::DOCUMENT_NODE) {
        current.nodes = {context->getOwnerDocument()};
    } else {
        current.nodes = {context};
    }
    const std::vector<Step>& steps = expression.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // "//" before a child or attribute step: those of every node below, found in one walk.
        const bool everyNodeBelow = step.axis == Axis::descendantOrSelf && step.test.kind == NodeTest::Kind::node &&
                                    step.predicates.empty() && i + 1 < steps.size() &&
                                    (steps[i + 1].axis == Axis::child || steps[i + 1].axis == Axis::attribute);
        // Predicates of the following step still count per parent: //a[1] is the first a child of
        // each parent, not the first a of the document. That is why the two steps are merged into
        // children or attributes and not into a descendant step.
        if (everyNodeBelow) {
            // The increment uses up both steps, and the loop then goes on behind them.
            const Step& next = steps[++i];
            current = next.axis == Axis::child ? children(current, next, true) : attributes(current, next, true);
        } else {
            current = this->step(std::move(current), step);
        }
    }
    return current;
}

Nodes Evaluation::step(Nodes in, const Step& step) {
    switch (step.axis) {
        case Axis::child:
            return children(in, step, false);
        case Axis::descendant:
        case Axis::descendantOrSelf:
            return descendants(in, step);
        case Axis::attribute:
            return attributes(in, step, false);
        case Axis::self:
            return selves(in, step);
        case Axis::parent:
            return parents(in, step);
        case Axis::other:
            break;
    }
    // Only an axis without support ends up here.
    refuse("XPath form not supported: the axis");
}

// Walks the subtrees of the nodes (in document order, none an attribute) once, the nodes below one of them within
// its walk: visit(node, depth in the walk, whether it is one of the nodes).
template <typename Visit>
void Evaluation::eachBelow(const std::vector<Node>& nodes, Visit visit) {
    // next points to the first node that no walk has reached yet. If a and its descendant b are
    // listed, the walk from a meets b and moves next past it, so b starts no walk of its own. This
    // works only if the nodes come in document order.
    std::size_t next = 0;
    while (next < nodes.size()) {
        const Node top = nodes[next++];
        walk(top, [&](Node node, std::size_t depth) {
            charge();
            const bool listed = node == top || (next < nodes.size() && nodes[next] == node);
            if (node != top && listed) {
                ++next;
            }
            visit(node, depth, listed);
        });
    }
}

std::vector<Node> Evaluation::childCandidates(Node parent, const NodeTest& test) {
    std::vector<Node> candidates;
    for (Node child = firstChild(parent); child != nullptr; child = nextSibling(child)) {
        // Charged before the test, so children that do not match cost as much as those that do.
        charge();
        if (matches(test, child, false)) {
            candidates.push_back(child);
        }
    }
    return candidates;
}

std::vector<Node> Evaluation::attributeCandidates(Node element, const NodeTest& test) {
    std::vector<Node> candidates;
    eachAttribute(element, [&](Node attribute) {
        charge();
        if (matches(test, attribute, true)) {
            candidates.push_back(attribute);
        }
    });
    return candidates;
}

Nodes Evaluation::children(const Nodes& in, const Step& step, bool everyNodeBelow) {
    const std::vector<Node> parents = parentsOnly(in.nodes);
    Nodes out;
    // Subtrees that lie apart yield their children in document order simply one parent after the
    // other, and positions count within each parent.
    if (in.flat && !everyNodeBelow) {
        for (Node parent : parents) {
            append(out.nodes, filtered(childCandidates(parent, step.test), step.predicates));
        }
        return out;
    }
    // Per depth of the walk, whether the node there is a context node and, for predicates by position, its selected
    // children, taken in turn as the walk reaches them.
    struct Selected {
        bool active = false;
        std::vector<Node> nodes;
        std::size_t next = 0;
    };
    std::vector<Selected> selected;
    const bool byPosition = anyPositional(step.predicates);
    eachBelow(parents, [&](Node node, std::size_t depth, bool listed) {
        // In a depth-first walk the entry one level up always belongs to the parent of this node,
        // so it tells whether the parent is a context node.
        if (depth > 0 && selected[depth - 1].active) {
            Selected& above = selected[depth - 1];
            if (!byPosition) {
                // Without positions a predicate depends on the node alone and can be decided as
                // the walk reaches it.
                if (matches(step.test, node, false) && passes(node, step.predicates)) {
                    out.nodes.push_back(node);
                }
            } else if (above.next < above.nodes.size() && above.nodes[above.next] == node) {
                // The parent's chosen children are in document order, the same order in which the
                // walk meets them, so comparing with the next one is enough.
                out.nodes.push_back(node);
                ++above.next;
            }
        }
        if (selected.size() <= depth) {
            // Grows before the reference below is taken, because a resize may move the entries.
            selected.resize(depth + 1);
        }
        Selected& own = selected[depth];
        // Overwritten for every node, since the entry still holds what an earlier node at this
        // depth left behind.
        own.active = (listed || everyNodeBelow) && parent(node);
        if (own.active && byPosition) {
            // last() and positions need all matching children at once, so they are chosen here,
            // before the walk goes down to them.
            own.nodes = filtered(childCandidates(node, step.test), step.predicates);
            own.next = 0;
        }
    });
    // A child of an outer context node may itself contain selected children of an inner one.
    out.flat = false;
    return out;
}

Nodes Evaluation::descendants(const Nodes& in, const Step& step) {
    const bool orSelf = step.axis == Axis::descendantOrSelf;
    std::vector<Node> tops;
    std::vector<Node> selves;  // attributes, each its own descendant-or-self
    for (Node node : in.nodes) {
        if (!attribute(node)) {
            // An attribute has no descendants, and of the node tests only node() accepts it here.
            tops.push_back(node);
        } else if (orSelf && matches(step.test, node, false) && passes(node, step.predicates)) {
            selves.push_back(node);
        }
    }
    Nodes out;
    out.flat = false;
    if (in.flat) {
        for (Node top : tops) {
            std::vector<Node> candidates;
            walk(top, [&](Node node, std::size_t) {
                charge();
                // The top itself counts only for descendant-or-self.
                if ((orSelf || node != top) && matches(step.test, node, false)) {
                    candidates.push_back(node);
                }
            });
            // Positions count through all matching descendants of one top, in document order.
            append(out.nodes, filtered(std::move(candidates), step.predicates));
        }
    } else {
        // A node below two context nodes has a different position for each of them, and the single
        // walk that follows sees it just once.
        if (anyPositional(step.predicates)) {
            refuse("XPath form not supported: a position on a descendant axis from nodes inside one another");
        }
        // From nodes inside one another the descendants are those of the outermost ones, each once.
        eachBelow(tops, [&](Node node, std::size_t depth, bool) {
            if ((orSelf || depth > 0) && matches(step.test, node, false) && passes(node, step.predicates)) {
                out.nodes.push_back(node);
            }
        });
    }
    // Attributes were set aside above and have to be put back between the nodes found below
    // elements.
    if (!selves.empty()) {
        append(out.nodes, selves);
        out.nodes = inDocumentOrder(out.nodes);
    }
    return out;
}

Nodes Evaluation::attributes(const Nodes& in, const Step& step, bool everyNodeBelow) {
    // The flag stays true: attributes have nothing below them, and owners in document order give
    // their attributes in that order.
    Nodes out;
    if (!everyNodeBelow) {
        for (Node node : in.nodes) {
            append(out.nodes, filtered(attributeCandidates(node, step.test), step.predicates));
        }
        return out;
    }
    eachBelow(parentsOnly(in.nodes), [&](Node node, std::size_t, bool) {
        append(out.nodes, filtered(attributeCandidates(node, step.test), step.predicates));
    });
    return out;
}

Nodes Evaluation::selves(const Nodes& in, const Step& step) {
    Nodes out;
    // A self step only removes nodes, so what held for the input holds for the result.
    out.flat = in.flat;
    for (Node node : in.nodes) {
        charge();
        // A node has one self, so evaluating predicates at position 1 of 1 is exact even for
        // positions.
        if (matches(step.test, node, false) && passes(node, step.predicates)) {
            out.nodes.push_back(node);
        }
    }
    return out;
}

Nodes Evaluation::parents(const Nodes& in, const Step& step) {
    std::unordered_set<Node> seen;
    Nodes out;
    for (Node node : in.nodes) {
        charge();
        const Node above = parentOf(node);
        // Siblings share a parent. Recording it before the tests means that it is tested once,
        // whether it passes or not.
        if (above != nullptr && seen.insert(above).second && matches(step.test, above, false) &&
            passes(above, step.predicates)) {
            out.nodes.push_back(above);
        }
    }
    // Parents can turn up out of order: with r holding b and d, and c inside b, the nodes c and d
    // give b and then r. A single parent needs no sorting and stays flat.
    if (out.nodes.size() > 1) {
        out.nodes = inDocumentOrder(out.nodes);
        out.flat = false;
    }
    return out;
}

// The nodes (each once) in document order, found in one walk of their tree.
std::vector<Node> Evaluation::inDocumentOrder(const std::vector<Node>& nodes) {
    if (nodes.empty()) {
        return {};
    }
    Node top = nodes.front();
    // Climbs to the root of the first node's tree, so all nodes must belong to that tree; one from
    // elsewhere would be missing from the result.
    for (Node above = parentOf(top); above != nullptr; above = parentOf(above)) {
        top = above;
    }
    const std::unordered_set<Node> wanted(nodes.begin(), nodes.end());
    std::vector<Node> ordered;
    ordered.reserve(wanted.size());
    walk(top, [&](Node node, std::size_t) {
        charge();
        // Meeting each node once in the walk gives the order and removes duplicates together. The
        // price is a charge for the whole tree, however few nodes are wanted.
        if (wanted.count(node) != 0) {
            ordered.push_back(node);
        }
        // Attributes come right after their element and before its children.
        eachAttribute(node, [&](Node attribute) {
            charge();
            if (wanted.count(attribute) != 0) {
                ordered.push_back(attribute);
            }
        });
    });
    return ordered;
}

std::vector<Node> Evaluation::filtered(std::vector<Node> candidates, const std::vector<ExprPtr>& predicates) {
    for (const ExprPtr& predicate : predicates) {
        std::vector<Node> kept;
        // Size and positions are taken anew for every predicate: a[@x][1] is the first a that has
        // x, while a[1][@x] is the first a, provided it has x.
        const std::size_t size = candidates.size();
        for (std::size_t i = 0; i < size; ++i) {
            if (holds(*predicate, {candidates[i], i + 1, size})) {
                kept.push_back(candidates[i]);
            }
        }
        candidates.swap(kept);
    }
    return candidates;
}

bool Evaluation::passes(Node node, const std::vector<ExprPtr>& predicates) {
    for (const ExprPtr& predicate : predicates) {
        // Says position 1 of 1, so it is only for predicates that do not ask for a position, or
        // for axes that give at most one node. Other steps have to go through filtered.
        if (!holds(*predicate, {node, 1, 1})) {
            return false;
        }
    }
    return true;
}

bool Evaluation::holds(const Expr& predicate, const Position& at) {
    const Value result = value(predicate, at);
    // A number is compared with the position and not turned into a boolean: [2] keeps the second
    // candidate, while [1.5] and NaN keep none.
    return predicate.type == Type::number ? result.number == static_cast<double>(at.position) : booleanOf(result);
}

Value Evaluation::value(const Expr& expression, const Position& at) {
    // Charged for each evaluated part, so long predicates on many nodes draw on the same budget as
    // the walks.
    charge();
    switch (expression.kind) {
        case Expr::Kind::literal:
            return stringOf(expression.text);
        case Expr::Kind::number:
            return numberValue(expression.value);
        case Expr::Kind::negation:
            return numberValue(-numberOf(value(*expression.operands.front(), at)));
        case Expr::Kind::chain:
            return chain(expression, at);
        case Expr::Kind::function:
            return function(expression, at);
        case Expr::Kind::path: {
            Value nodes;
            nodes.type = Type::nodeSet;
            // Paths do not go through path() here: inside a predicate only the context node and
            // its attributes can be reached.
            nodes.nodes = localPath(expression, at.node);
            return nodes;
        }
        default:
            break;
    }
    refuse("XPath form not supported inside a predicate");
}

Value Evaluation::chain(const Expr& expression, const Position& at) {
    // Works from left to right: 8 - 3 - 2 is first 5, then 3.
    Value left = value(*expression.operands.front(), at);
    for (std::size_t i = 0; i < expression.operators.size(); ++i) {
        const Operator op = expression.operators[i];
        const Expr& operand = *expression.operands[i + 1];
        if (op == Operator::orOp || op == Operator::andOp) {
            const bool decided = booleanOf(left);
            // "or" is settled by a true left side and "and" by a false one; the rest of the chain
            // is then not evaluated. Otherwise the next operand alone decides, so it simply
            // becomes the left side.
            if (decided == (op == Operator::orOp)) {
                return booleanValue(decided);
            }
            left = value(operand, at);
            continue;
        }
        const Value right = value(operand, at);
        switch (op) {
            case Operator::add:
                left = numberValue(numberOf(left) + numberOf(right));
                break;
            case Operator::sub:
                left = numberValue(numberOf(left) - numberOf(right));
                break;
            case Operator::mul:
                left = numberValue(numberOf(left) * numberOf(right));
                break;
            case Operator::div:
                left = numberValue(numberOf(left) / numberOf(right));
                break;
            case Operator::mod:
                // fmod takes the sign of the dividend, as XPath's mod does: 5 mod -2 is 1 and -5
                // mod 2 is -1.
                left = numberValue(std::fmod(numberOf(left), numberOf(right)));
                break;
            default:
                left = booleanValue(compare(op, left, right));
                break;
        }
    }
    // After "@a and @b" the left side is still the node-set of the last operand, so it is turned
    // into the boolean that the expression's type promises.
    return expression.type == Type::boolean && left.type != Type::boolean ? booleanValue(booleanOf(left)) : left;
}

Value Evaluation::function(const Expr& expression, const Position& at) {
    // Evaluated only when called, since some functions have no operand and front() would then have
    // nothing to refer to.
    const auto argument = [&] { return value(*expression.operands.front(), at); };
    // The node local-name() and its kind ask about: the argument's first, or the context node.
    const auto subject = [&]() -> Node {
        if (expression.operands.empty()) {
            return at.node;
        }
        const Value nodes = argument();
        // An empty node-set becomes null, which the name functions below answer with an empty
        // string.
        return nodes.nodes.empty() ? nullptr : nodes.nodes.front();
    };
    switch (expression.function) {
        case Function::last:
            return numberValue(static_cast<double>(at.size));
        case Function::position:
            return numberValue(static_cast<double>(at.position));
        case Function::count:
            return numberValue(static_cast<double>(argument().nodes.size()));
        case Function::boolean:
            return booleanValue(booleanOf(argument()));
        case Function::notFunction:
            return booleanValue(!booleanOf(argument()));
        case Function::trueFunction:
            return booleanValue(true);
        case Function::falseFunction:
            return booleanValue(false);
        case Function::number:
            // Without an argument the context node's own text is read; checkValue refuses that
            // form where the context may be an element.
            return numberValue(expression.operands.empty() ? xpath::numberOf(textOf(at.node)) : numberOf(argument()));
        case Function::localName: {
            const Node node = subject();
            const bool instruction = node != nullptr && node->getNodeType() == DOMNode::PROCESSING_INSTRUCTION_NODE;
            // An instruction's local name is its target. Text, comments and the document have no
            // name and give an empty string.
            return stringOf(node == nullptr ? std::u16string_view()
                            : named(node)   ? localNameOf(node)
                            : instruction   ? text(node->getNodeName())
                                            : std::u16string_view());
        }
        case Function::namespaceUri: {
            const Node node = subject();
            return stringOf(node != nullptr && named(node) ? text(node->getNamespaceURI()) : std::u16string_view());
        }
        case Function::name: {
            const Node node = subject();
            const bool instruction = node != nullptr && node->getNodeType() == DOMNode::PROCESSING_INSTRUCTION_NODE;
            return stringOf(node != nullptr && (named(node) || instruction) ? text(node->getNodeName())
                                                                            : std::u16string_view());
        }
        case Function::other:
            break;
    }
    refuse("XPath form not supported: the function ", expression.text);
}

std::vector<Node> Evaluation::localPath(const Expr& expression, Node context) {
    // Ignores filters, absolute paths and predicates, because checkLocalPath refuses an expression
    // that has them in this place.
    std::vector<Node> nodes{context};
    for (const Step& step : expression.steps) {
        std::vector<Node> next;
        for (Node node : nodes) {
            if (step.axis == Axis::attribute) {
                append(next, attributeCandidates(node, step.test));
            } else if (matches(step.test, node, false)) {
                next.push_back(node);
            }
        }
        nodes.swap(next);
    }
    return nodes;
}

// XPath's comparisons: a node-set compares true when one of its nodes (by its string value) does, against a boolean
// as a boolean.
bool Evaluation::compare(Operator op, const Value& left, const Value& right) {
    const bool leftNodes = left.type == Type::nodeSet;
    const bool rightNodes = right.type == Type::nodeSet;
    if (!leftNodes && !rightNodes) {
        return compareValues(op, left, right);
    }
    if ((leftNodes && right.type == Type::boolean) || (rightNodes && left.type == Type::boolean)) {
        // Only whether the set has nodes counts: @a = false() is true when there is no a.
        return compareAtoms(op, booleanOf(left), booleanOf(right));
    }
    if (leftNodes && rightNodes) {
        for (Node one : left.nodes) {
            const Value first = stringOf(textOf(one));
            for (Node other : right.nodes) {
                // Charged per pair, because two sets of n and m nodes can take n times m
                // comparisons.
                charge();
                if (compareValues(op, first, stringOf(textOf(other)))) {
                    return true;
                }
            }
        }
        // No pair matched, which is also the outcome when either set is empty. "=" and "!=" can
        // thus both be false, or both be true when a set has differing values.
        return false;
    }
    for (Node node : leftNodes ? left.nodes : right.nodes) {
        charge();
        const Value one = stringOf(textOf(node));
        // Keeps the operands on their own sides, which matters for "<" and its like: 3 < @n must
        // not become @n < 3.
        if (leftNodes ? compareValues(op, one, right) : compareValues(op, left, one)) {
            return true;
        }
    }
    return false;
}

}  // namespace korvo::plugin::xml::internal::xpath
