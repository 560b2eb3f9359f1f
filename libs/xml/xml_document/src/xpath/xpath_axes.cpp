// The steps of location paths: axes over the model's entries, node tests and predicates.
#include "xpath_evaluator.h"

#include <xercesc/dom/DOM.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace korvo::plugin::xml::xpath {
namespace {

// The position a predicate that is a plain number selects; 0 where it is something else.
std::size_t literalPosition(const std::vector<ExprPtr>& predicates) {
    if (predicates.empty() || predicates.front()->kind != Expr::Kind::number) {
        return 0;
    }
    const double value = predicates.front()->value;
    // A position that no node has (0, a fraction, a negative) selects nothing: looking at one node decides that.
    return value >= 1 && value == static_cast<double>(static_cast<std::size_t>(value)) ? static_cast<std::size_t>(value)
                                                                                       : 1;
}

}  // namespace

NameIds detail::bindTest(const NodeTest& test, const Model& model, std::optional<std::u16string_view> uri) {
    return {uri ? model.idOf(*uri) : Model::noSpace, test.local.empty() ? 0 : model.idOf(test.local)};
}

// The element an attribute or namespace node belongs to; any other node itself.
Index Evaluator::ownerOf(Node node) const {
    return node.sub == 0 && model_[node.index].kind == NodeKind::attribute ? model_[node.index].parent : node.index;
}

Index Evaluator::parentOf(Node node) const {
    return node.sub > 0 ? node.index : model_[node.index].parent;
}

bool Evaluator::matches(const BoundTest& bound, Node node, Axis axis) {
    const NodeTest& test = bound.test;
    const NodeKind kind = node.sub > 0 ? NodeKind::namespaceNode : model_[node.index].kind;
    switch (test.kind) {
        case NodeTest::Kind::node:
            return true;
        case NodeTest::Kind::text:
            return kind == NodeKind::text;
        case NodeTest::Kind::comment:
            return kind == NodeKind::comment;
        case NodeTest::Kind::processingInstruction:
            return kind == NodeKind::instruction && (test.local.empty() || model_[node.index].local == bound.ids.local);
        case NodeTest::Kind::name:
        case NodeTest::Kind::anyName:
        case NodeTest::Kind::namespaceName:
            break;
    }
    // A name test asks for the axis' principal node type.
    const NodeKind principal = axis == Axis::attribute    ? NodeKind::attribute
                               : axis == Axis::namespaces ? NodeKind::namespaceNode
                                                          : NodeKind::element;
    if (kind != principal) {
        return false;
    }
    if (test.kind == NodeTest::Kind::anyName) {
        return true;
    }
    if (kind == NodeKind::namespaceNode) {
        // A namespace node's name is its prefix, in no namespace: compared as interned, no character read.
        return test.kind == NodeTest::Kind::name && test.prefix.empty() && bound.ids.local != 0 &&
               namespaceOf(node).prefix == bound.ids.local;
    }
    const Model::Entry& entry = model_[node.index];
    return entry.space == bound.ids.space &&
           (test.kind == NodeTest::Kind::namespaceName || (entry.local == bound.ids.local && bound.ids.local != 0));
}

// The namespace node: sub 1 is xml's, sub k + 2 the one of the model's k-th declaration.
NamespaceNode Evaluator::namespaceOf(Node node) const {
    if (node.sub == 1) {
        return {Model::xmlPrefix, internal::xmlNamespace};
    }
    const Model::Declaration& declaration = model_.declarations()[node.sub - 2];
    return {declaration.prefix, declaration.uri};
}

// The element or its nearest ancestor that declares a namespace; noIndex for none. Known for each element once asked,
// so that no element walks the same ancestors again.
Index Evaluator::declaringFrom(Index element) {
    if (declaring_.empty()) {
        budget_.charge(2 * model_.size() + model_.internedCount());
        declaring_.assign(model_.size(), unknown);
        scopeIndex_.assign(model_.size(), noScope);
        declaredBy_.assign(model_.internedCount(), noIndex);
        scopes_.emplace_back();
    }
    std::vector<Index> below;
    Index at = element;
    for (; model_[at].kind == NodeKind::element && declaring_[at] == unknown; at = model_[at].parent) {
        budget_.charge(1);
        below.push_back(at);
    }
    Index found = model_[at].kind == NodeKind::element ? declaring_[at] : noIndex;
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
        const auto [first, last] = model_.declarationsOf(*it);
        found = first != last ? *it : found;
        declaring_[*it] = found;
    }
    return found;
}

// The declarations in scope at the element (their places in the model's), in document order: those in scope at its
// nearest declaring ancestor but the prefixes it declares again, then its own; neither a default namespace undeclared
// ("") nor a declaration of xml. Made once for each element that declares, from its parent's, and shared by every
// element below it that declares nothing: no element walks its ancestors' declarations again, and prefixes are
// compared as interned, no name read.
const std::vector<Index>& Evaluator::scopeOf(Index element) {
    // The declaring elements on the way up whose scopes are not made yet, nearest first.
    std::vector<Index> unmade;
    Index at = declaringFrom(element);
    for (; at != noIndex && scopeIndex_[at] == noScope; at = declaringFrom(model_[at].parent)) {
        unmade.push_back(at);
    }
    std::uint32_t scope = at == noIndex ? 0 : scopeIndex_[at];
    for (auto it = unmade.rbegin(); it != unmade.rend(); ++it) {
        scope = scopeBelow(scope, *it);
        scopeIndex_[*it] = scope;
    }
    return scopes_[scope];
}

// The scope of a declaring element whose nearest declaring ancestor's is `outer`. Each declaration it holds is kept
// until the evaluation ends, and costs as much.
std::uint32_t Evaluator::scopeBelow(std::uint32_t outer, Index element) {
    const auto [first, last] = model_.declarationsOf(element);
    const Model::Declaration* const all = model_.declarations().data();
    const std::vector<Index>& above = scopes_[outer];
    budget_.charge(allocationUnits + keptUnits * (above.size() + static_cast<std::size_t>(last - first)));
    for (const Model::Declaration* declaration = first; declaration != last; ++declaration) {
        declaredBy_[declaration->prefix] = element;
    }
    std::vector<Index> scope;
    scope.reserve(above.size() + static_cast<std::size_t>(last - first));
    for (const Index declaration : above) {
        if (declaredBy_[all[declaration].prefix] != element) {
            scope.push_back(declaration);
        }
    }
    for (const Model::Declaration* declaration = first; declaration != last; ++declaration) {
        if (declaration->prefix != Model::xmlPrefix && !declaration->uri.empty()) {
            scope.push_back(static_cast<Index>(declaration - all));
        }
    }
    scopes_.push_back(std::move(scope));
    return static_cast<std::uint32_t>(scopes_.size() - 1);
}

// The namespace nodes of the element in document order: xml's, then those of its scope.
template <typename Visit>
void Evaluator::eachNamespace(Index element, Visit&& visit) {
    if (!visit(Node{element, 1})) {
        return;
    }
    for (const Index declaration : scopeOf(element)) {
        if (!visit(Node{element, declaration + 2})) {
            return;
        }
    }
}

// The previous sibling of each entry, made once for the evaluation when a step first asks.
Index Evaluator::previousSibling(Index index) {
    if (previous_.empty()) {
        budget_.charge(2 * model_.size());
        previous_.assign(model_.size(), noIndex);
        std::vector<Index> last(model_.size(), noIndex);
        for (Index i = 1; i < model_.size(); ++i) {
            if (model_[i].kind != NodeKind::attribute) {
                previous_[i] = last[model_[i].parent];
                last[model_[i].parent] = i;
            }
        }
    }
    return previous_[index];
}

void Evaluator::sortUnique(std::vector<Node>& nodes) {
    std::size_t log = 1;
    while ((std::size_t(1) << log) < nodes.size()) {
        ++log;
    }
    budget_.charge(nodes.size() * log);
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
}

// Appends, and puts the whole in order once it holds twice what it held when last put in order: a node reached from
// many context nodes is held about twice at most.
void Evaluator::appendCompacting(std::vector<Node>& to, const std::vector<Node>& more, std::size_t& compactAt) {
    budget_.charge(more.size());
    to.insert(to.end(), more.begin(), more.end());
    if (to.size() > compactAt) {
        sortUnique(to);
        compactAt = std::max(compactAt, 2 * to.size());
    }
}

std::vector<Node> Evaluator::path(const Expr& expression, const Context& context) {
    std::vector<Node> current;
    if (expression.filter) {
        const Value selected = evaluate(*expression.filter, context);
        current = *selected.nodes;
        for (const ExprPtr& predicate : expression.filterPredicates) {
            current = filtered(std::move(current), *predicate);
        }
    } else {
        current.push_back(expression.absolute ? Node{0, 0} : context.node);
    }
    const std::vector<Step>& steps = expression.steps;
    for (std::size_t i = 0; i < steps.size() && !current.empty(); ++i) {
        const Step& step = steps[i];
        // "//name" without a position asked: the descendants of that name, without the node-set of every node.
        const bool abbreviated = step.axis == Axis::descendantOrSelf && step.test.kind == NodeTest::Kind::node &&
                                 step.predicates.empty() && i + 1 < steps.size() && steps[i + 1].axis == Axis::child &&
                                 std::none_of(steps[i + 1].predicates.begin(), steps[i + 1].predicates.end(),
                                              [](const ExprPtr& predicate) { return positional(*predicate); });
        if (abbreviated) {
            const Step& next = steps[++i];
            current = this->step(current, Axis::descendant, next.test, next.predicates);
        } else {
            current = this->step(current, step.axis, step.test, step.predicates);
        }
    }
    return current;
}

std::vector<Node> Evaluator::step(const std::vector<Node>& in, Axis axis, const NodeTest& nodeTest,
                                  const std::vector<ExprPtr>& predicates) {
    budget_.charge(allocationUnits);
    const BoundTest test{nodeTest, names_.at(&nodeTest)};
    const bool byPosition = std::any_of(predicates.begin(), predicates.end(),
                                        [](const ExprPtr& predicate) { return positional(*predicate); });
    if (!byPosition) {
        std::vector<Node> selected = axisUnion(in, axis, test);
        for (const ExprPtr& predicate : predicates) {
            selected = filtered(std::move(selected), *predicate);
        }
        return selected;
    }
    const std::size_t limit = literalPosition(predicates);
    std::vector<Node> result;
    std::size_t compactAt = std::max<std::size_t>(2 * model_.size(), 1024);
    for (const Node node : in) {
        budget_.charge(allocationUnits);
        std::vector<Node> candidates = axisFrom(node, axis, test, limit);
        for (const ExprPtr& predicate : predicates) {
            candidates = filtered(std::move(candidates), *predicate);
        }
        appendCompacting(result, candidates, compactAt);
    }
    sortUnique(result);
    return result;
}

std::vector<Node> Evaluator::filtered(std::vector<Node> candidates, const Expr& predicate) {
    std::vector<Node> kept;
    const std::size_t size = candidates.size();
    for (std::size_t i = 0; i < size; ++i) {
        const Context at{candidates[i], i + 1, size};
        const Value result = evaluate(predicate, at);
        if (predicate.type == Type::number ? result.number == static_cast<double>(at.position) : toBoolean(result)) {
            kept.push_back(candidates[i]);
        }
    }
    return kept;
}

// The first entry after the node that is none of its descendants: where its following nodes begin.
Index Evaluator::followingFrom(Node node) const {
    return node.sub > 0 ? node.index + 1 : model_[node.index].end;
}

// Each axis from one node, in the axis' order (nearest first on a reverse axis): every node it reaches is given to
// visit(Node), which returns false to end the walk. Attributes passed over on the way count as work.
template <typename Visit>
void Evaluator::walk(Axis axis, Node from, Visit&& visit) {
    const Model::Entry& entry = model_[from.index];
    // A node with children and siblings: no attribute or namespace node.
    const bool ordinary = from.sub == 0 && entry.kind != NodeKind::attribute;
    const bool element = from.sub == 0 && entry.kind == NodeKind::element;
    switch (axis) {
        case Axis::self:
            visit(from);
            return;
        case Axis::child:
            return jump(ordinary ? entry.content : entry.end, entry.end, visit);
        case Axis::descendantOrSelf:
            if (!visit(from)) {
                return;
            }
            [[fallthrough]];
        case Axis::descendant:
            return scan(ordinary ? entry.content : entry.end, entry.end, visit);
        case Axis::following:
            return scan(followingFrom(from), static_cast<Index>(model_.size()), visit);
        case Axis::followingSibling:
            return jump(entry.end, ordinary && entry.kind != NodeKind::root ? model_[entry.parent].end : 0, visit);
        case Axis::parent:
            return climb(parentOf(from), 1, visit);
        case Axis::ancestorOrSelf:
            if (!visit(from)) {
                return;
            }
            [[fallthrough]];
        case Axis::ancestor:
            return climb(parentOf(from), SIZE_MAX, visit);
        case Axis::precedingSibling:
            for (Index sibling = ordinary ? previousSibling(from.index) : noIndex;
                 sibling != noIndex && visit(Node{sibling, 0}); sibling = previousSibling(sibling)) {
            }
            return;
        case Axis::preceding:
            return scanBack(ownerOf(from), visit);
        case Axis::attribute:
            for (Index attribute = from.index + 1; element && attribute < entry.content && visit(Node{attribute, 0});
                 ++attribute) {
            }
            return;
        case Axis::namespaces:
            if (element) {
                eachNamespace(from.index, visit);
            }
            return;
    }
}

// The entries from one up to another, attributes aside.
template <typename Visit>
void Evaluator::scan(Index from, Index to, Visit&& visit) {
    for (Index at = from; at < to; ++at) {
        if (model_[at].kind == NodeKind::attribute) {
            budget_.charge(1);
        } else if (!visit(Node{at, 0})) {
            return;
        }
    }
}

// The same a subtree at a time: children, siblings.
template <typename Visit>
void Evaluator::jump(Index from, Index to, Visit&& visit) {
    for (Index at = from; at < to && visit(Node{at, 0}); at = model_[at].end) {
    }
}

// The node and at most `most` of its ancestors, nearest first.
template <typename Visit>
void Evaluator::climb(Index from, std::size_t most, Visit&& visit) {
    for (Index above = from; above != noIndex && most-- > 0 && visit(Node{above, 0}); above = model_[above].parent) {
    }
}

// The nodes before the node that are none of its ancestors, nearest first.
template <typename Visit>
void Evaluator::scanBack(Index last, Visit&& visit) {
    for (Index before = last; before-- > 0;) {
        if (model_[before].kind == NodeKind::attribute || model_[before].end > last) {
            budget_.charge(1);
        } else if (!visit(Node{before, 0})) {
            return;
        }
    }
}

// Of the nodes (in document order, each once), those whose walks along the axis reach every node the others' do:
// the descendants of a node inside a subtree walked already, the following nodes of any but the one whose following
// begin first, the preceding nodes of any but the last, the following siblings of any but the first of its parent,
// the preceding ones of any but the last. Every node else walks its own.
std::vector<Node> Evaluator::walkers(const std::vector<Node>& in, Axis axis) {
    const auto ordinary = [&](Node node) { return node.sub == 0 && model_[node.index].kind != NodeKind::attribute; };
    std::vector<Node> chosen;
    switch (axis) {
        case Axis::descendant:
        case Axis::descendantOrSelf: {
            Index reach = 0;
            for (const Node node : in) {
                if (!ordinary(node) || node.index >= reach) {
                    chosen.push_back(node);
                    reach = ordinary(node) ? model_[node.index].end : reach;
                }
            }
            return chosen;
        }
        case Axis::following:
            return {*std::min_element(in.begin(), in.end(),
                                      [&](Node a, Node b) { return followingFrom(a) < followingFrom(b); })};
        case Axis::preceding:
            return {in.back()};
        case Axis::followingSibling:
        case Axis::precedingSibling: {
            // One per parent: the first of its nodes, or the last.
            std::unordered_map<Index, Node> bound;
            for (const Node node : in) {
                if (ordinary(node) && model_[node.index].kind != NodeKind::root) {
                    const auto [at, added] = bound.emplace(model_[node.index].parent, node);
                    if (!added && axis == Axis::precedingSibling) {
                        at->second = node;
                    }
                }
            }
            for (const auto& [parent, node] : bound) {
                chosen.push_back(node);
            }
            return chosen;
        }
        case Axis::ancestor:
        case Axis::ancestorOrSelf:
        case Axis::attribute:
        case Axis::child:
        case Axis::namespaces:
        case Axis::parent:
        case Axis::self:
            break;
    }
    return in;
}

// The nodes the axis reaches from any of the nodes (in document order, each once) that pass the test, in document
// order, each walked once: ancestors reached already end a walk up.
std::vector<Node> Evaluator::axisUnion(const std::vector<Node>& in, Axis axis, const BoundTest& test) {
    const bool upward = axis == Axis::ancestor || axis == Axis::ancestorOrSelf;
    std::unordered_set<std::uint64_t> reached;
    std::vector<Node> out;
    // Whether the nodes came in document order, each once, or in its reverse.
    bool ascending = true;
    bool descending = true;
    for (const Node from : walkers(in, axis)) {
        walk(axis, from, [&](Node node) {
            if (upward && !reached.insert(node.key()).second) {
                return false;
            }
            budget_.charge(1);
            if (matches(test, node, axis)) {
                ascending = ascending && (out.empty() || out.back() < node);
                descending = descending && (out.empty() || node < out.back());
                out.push_back(node);
            }
            return true;
        });
    }
    if (!ascending && descending) {
        budget_.charge(out.size());
        std::reverse(out.begin(), out.end());
    } else if (!ascending) {
        sortUnique(out);
    }
    return out;
}

// The nodes the axis reaches from one node that pass the test, in the axis' order; at most `limit` of them when it is
// not 0, walking no further than they are.
std::vector<Node> Evaluator::axisFrom(Node node, Axis axis, const BoundTest& test, std::size_t limit) {
    std::vector<Node> out;
    walk(axis, node, [&](Node candidate) {
        budget_.charge(1);
        if (matches(test, candidate, axis)) {
            out.push_back(candidate);
        }
        return limit == 0 || out.size() < limit;
    });
    return out;
}

}  // namespace korvo::plugin::xml::xpath
