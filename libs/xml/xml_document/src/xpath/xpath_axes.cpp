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

void detail::bindTest(const NodeTest& test, const Model& model, const std::u16string* uri) {
    test.spaceId = uri == nullptr ? Model::noSpace : model.idOf(*uri);
    test.localId = test.local.empty() ? 0 : model.idOf(test.local);
}

// The element an attribute or namespace node belongs to; any other node itself.
Index Evaluator::ownerOf(Node node) const {
    return node.sub == 0 && model_[node.index].kind == NodeKind::attribute ? model_[node.index].parent : node.index;
}

Index Evaluator::parentOf(Node node) const {
    return node.sub > 0 ? node.index : model_[node.index].parent;
}

bool Evaluator::matches(const NodeTest& test, Node node, Axis axis) {
    const NodeKind kind = node.sub > 0 ? NodeKind::namespaceNode : model_[node.index].kind;
    switch (test.kind) {
        case NodeTest::Kind::node:
            return true;
        case NodeTest::Kind::text:
            return kind == NodeKind::text;
        case NodeTest::Kind::comment:
            return kind == NodeKind::comment;
        case NodeTest::Kind::processingInstruction:
            return kind == NodeKind::instruction && (test.local.empty() || model_[node.index].local == test.localId);
        default:
            break;
    }
    // A name test asks for the axis' principal node type.
    const NodeKind principal = axis == Axis::attribute    ? NodeKind::attribute
                               : axis == Axis::namespaces ? NodeKind::namespaceNode
                                                          : NodeKind::element;
    if (kind != principal) {
        return false;
    }
    if (kind == NodeKind::namespaceNode) {
        // A namespace node's name is its prefix, in no namespace.
        if (test.kind != NodeTest::Kind::name) {
            return test.kind == NodeTest::Kind::anyName;
        }
        const NamespaceNode& found = namespacesOf(node.index)[node.sub - 1];
        budget_.charge(found.prefix.size());
        return test.prefix.empty() && found.prefix == test.local;
    }
    const Model::Entry& entry = model_[node.index];
    switch (test.kind) {
        case NodeTest::Kind::anyName:
            return true;
        case NodeTest::Kind::namespaceName:
            return entry.space == test.spaceId;
        default:
            return entry.space == test.spaceId && entry.local == test.localId && test.localId != 0;
    }
}

// In scope at the element: xml, then the declarations of its ancestors and its own, the nearest of a prefix winning,
// the outermost first; a default namespace undeclared ("") is none.
const std::vector<NamespaceNode>& Evaluator::namespacesOf(Index element) {
    const auto known = namespaces_.find(element);
    if (known != namespaces_.end()) {
        return known->second;
    }
    budget_.charge(allocationUnits);
    std::vector<NamespaceNode> nearestFirst;
    for (Index at = element; at != noIndex && model_[at].kind == NodeKind::element; at = model_[at].parent) {
        const xercesc::DOMNamedNodeMap* attributes = model_[at].node->getAttributes();
        const XMLSize_t count = attributes == nullptr ? 0 : attributes->getLength();
        budget_.charge(count + 1);
        for (XMLSize_t i = 0; i < count; ++i) {
            const xercesc::DOMNode* attribute = attributes->item(i);
            std::u16string_view prefix;
            if (!internal::isNamespaceDeclaration(attribute, &prefix)) {
                continue;
            }
            budget_.charge(prefix.size() * (nearestFirst.size() + 1));
            if (prefix != u"xml" && std::none_of(nearestFirst.begin(), nearestFirst.end(),
                                                 [&](const NamespaceNode& seen) { return seen.prefix == prefix; })) {
                nearestFirst.push_back({prefix, domText(attribute)});
            }
        }
    }
    std::vector<NamespaceNode> inScope{{u"xml", internal::xmlNamespace}};
    for (auto it = nearestFirst.rbegin(); it != nearestFirst.rend(); ++it) {
        if (!it->uri.empty()) {
            inScope.push_back(*it);
        }
    }
    return namespaces_.emplace(element, std::move(inScope)).first->second;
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

std::vector<Node> Evaluator::step(const std::vector<Node>& in, Axis axis, const NodeTest& test,
                                  const std::vector<ExprPtr>& predicates) {
    budget_.charge(allocationUnits);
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

// The nodes the axis reaches from any of the nodes (in document order, each once) that pass the test, in document
// order, each walked once.
std::vector<Node> Evaluator::axisUnion(const std::vector<Node>& in, Axis axis, const NodeTest& test) {
    std::vector<Node> out;
    const auto consider = [&](Index index) {
        budget_.charge(1);
        if (matches(test, Node{index, 0}, axis)) {
            out.push_back(Node{index, 0});
        }
    };
    const auto total = static_cast<Index>(model_.size());
    switch (axis) {
        case Axis::self:
            for (const Node node : in) {
                budget_.charge(1);
                if (matches(test, node, axis)) {
                    out.push_back(node);
                }
            }
            return out;
        case Axis::child: {
            Index reach = 0;
            bool nested = false;
            for (const Node node : in) {
                const Model::Entry& entry = model_[node.index];
                if (node.sub > 0 || (entry.kind != NodeKind::element && entry.kind != NodeKind::root)) {
                    continue;
                }
                nested = nested || node.index < reach;
                reach = std::max(reach, entry.end);
                for (Index child = entry.content; child < entry.end; child = model_[child].end) {
                    consider(child);
                }
            }
            if (nested) {
                sortUnique(out);
            }
            return out;
        }
        case Axis::attribute:
        case Axis::namespaces:
            for (const Node node : in) {
                const Model::Entry& entry = model_[node.index];
                if (node.sub > 0 || entry.kind != NodeKind::element) {
                    continue;
                }
                if (axis == Axis::attribute) {
                    for (Index attribute = node.index + 1; attribute < entry.content; ++attribute) {
                        consider(attribute);
                    }
                    continue;
                }
                const std::size_t count = namespacesOf(node.index).size();
                for (std::uint32_t k = 1; k <= count; ++k) {
                    budget_.charge(1);
                    if (matches(test, Node{node.index, k}, axis)) {
                        out.push_back(Node{node.index, k});
                    }
                }
            }
            return out;
        case Axis::descendant:
        case Axis::descendantOrSelf: {
            const bool orSelf = axis == Axis::descendantOrSelf;
            std::vector<Node> selves;  // attributes and namespace nodes, their own only descendant-or-self
            Index reach = 0;
            for (const Node node : in) {
                const Model::Entry& entry = model_[node.index];
                if (node.sub > 0 || entry.kind == NodeKind::attribute) {
                    budget_.charge(1);
                    if (orSelf && matches(test, node, axis)) {
                        selves.push_back(node);
                    }
                    continue;
                }
                if (node.index < reach) {
                    continue;
                }
                reach = entry.end;
                for (Index below = orSelf ? node.index : entry.content; below < entry.end; ++below) {
                    if (model_[below].kind == NodeKind::attribute) {
                        budget_.charge(1);
                        continue;
                    }
                    consider(below);
                }
            }
            if (!selves.empty()) {
                out.insert(out.end(), selves.begin(), selves.end());
                sortUnique(out);
            }
            return out;
        }
        case Axis::parent:
            for (const Node node : in) {
                const Index above = parentOf(node);
                budget_.charge(1);
                if (above != noIndex && matches(test, Node{above, 0}, axis)) {
                    out.push_back(Node{above, 0});
                }
            }
            sortUnique(out);
            return out;
        case Axis::ancestor:
        case Axis::ancestorOrSelf: {
            std::unordered_set<Index> seen;
            for (const Node node : in) {
                if (axis == Axis::ancestorOrSelf) {
                    budget_.charge(1);
                    if (matches(test, node, axis)) {
                        out.push_back(node);
                    }
                }
                for (Index above = parentOf(node); above != noIndex && seen.insert(above).second;
                     above = model_[above].parent) {
                    consider(above);
                }
            }
            sortUnique(out);
            return out;
        }
        case Axis::followingSibling:
        case Axis::precedingSibling: {
            // Of the nodes of one parent, the first reaches every following sibling the others do, the last every
            // preceding one.
            std::unordered_map<Index, Index> bound;
            for (const Node node : in) {
                const Model::Entry& entry = model_[node.index];
                budget_.charge(1);
                if (node.sub > 0 || entry.kind == NodeKind::attribute || entry.kind == NodeKind::root) {
                    continue;
                }
                const auto [at, added] = bound.emplace(entry.parent, node.index);
                if (!added && axis == Axis::precedingSibling) {
                    at->second = node.index;
                }
            }
            for (const auto& [parent, from] : bound) {
                const Model::Entry& above = model_[parent];
                if (axis == Axis::followingSibling) {
                    for (Index sibling = model_[from].end; sibling < above.end; sibling = model_[sibling].end) {
                        consider(sibling);
                    }
                } else {
                    for (Index sibling = above.content; sibling < from; sibling = model_[sibling].end) {
                        consider(sibling);
                    }
                }
            }
            sortUnique(out);
            return out;
        }
        case Axis::following: {
            Index start = total;
            for (const Node node : in) {
                start = std::min(start, node.sub > 0 ? node.index + 1 : model_[node.index].end);
            }
            for (Index after = start; after < total; ++after) {
                if (model_[after].kind == NodeKind::attribute) {
                    budget_.charge(1);
                    continue;
                }
                consider(after);
            }
            return out;
        }
        case Axis::preceding: {
            // Every node before the last one that is none of its ancestors is before it and none of theirs either.
            const Index last = ownerOf(in.back());
            for (Index before = 0; before < last; ++before) {
                if (model_[before].kind == NodeKind::attribute || model_[before].end > last) {
                    budget_.charge(1);
                    continue;
                }
                consider(before);
            }
            return out;
        }
    }
    return out;
}

// The nodes the axis reaches from one node that pass the test, in the axis' order (nearest first on a reverse axis);
// at most `limit` of them when it is not 0, walking no further than they are.
std::vector<Node> Evaluator::axisFrom(Node node, Axis axis, const NodeTest& test, std::size_t limit) {
    std::vector<Node> out;
    const auto full = [&] { return limit > 0 && out.size() >= limit; };
    const auto consider = [&](Node candidate) {
        budget_.charge(1);
        if (matches(test, candidate, axis)) {
            out.push_back(candidate);
        }
    };
    // Entries in index order, attributes aside; children and siblings one subtree at a time.
    const auto scan = [&](Index from, Index to) {
        for (Index at = from; at < to && !full(); ++at) {
            if (model_[at].kind == NodeKind::attribute) {
                budget_.charge(1);
                continue;
            }
            consider({at, 0});
        }
    };
    const auto jump = [&](Index from, Index to) {
        for (Index at = from; at < to && !full(); at = model_[at].end) {
            consider({at, 0});
        }
    };
    const Model::Entry& entry = model_[node.index];
    const bool ordinary = node.sub == 0 && entry.kind != NodeKind::attribute;
    switch (axis) {
        case Axis::child:
            if (ordinary) {
                jump(entry.content, entry.end);
            }
            break;
        case Axis::descendantOrSelf:
            consider(node);
            [[fallthrough]];
        case Axis::descendant:
            if (ordinary) {
                scan(entry.content, entry.end);
            }
            break;
        case Axis::following:
            scan(node.sub > 0 ? node.index + 1 : entry.end, static_cast<Index>(model_.size()));
            break;
        case Axis::followingSibling:
            if (ordinary && entry.kind != NodeKind::root) {
                jump(entry.end, model_[entry.parent].end);
            }
            break;
        case Axis::ancestorOrSelf:
            consider(node);
            [[fallthrough]];
        case Axis::ancestor:
            for (Index above = parentOf(node); above != noIndex && !full(); above = model_[above].parent) {
                consider({above, 0});
            }
            break;
        case Axis::precedingSibling:
            if (ordinary) {
                for (Index sibling = previousSibling(node.index); sibling != noIndex && !full();
                     sibling = previousSibling(sibling)) {
                    consider({sibling, 0});
                }
            }
            break;
        case Axis::preceding: {
            const Index last = ownerOf(node);
            for (Index before = last; before-- > 0 && !full();) {
                if (model_[before].kind == NodeKind::attribute || model_[before].end > last) {
                    budget_.charge(1);
                    continue;
                }
                consider({before, 0});
            }
            break;
        }
        default:
            // self, parent, attribute, namespace: a few nodes at most, in document order.
            out = axisUnion({node}, axis, test);
            if (limit > 0 && out.size() > limit) {
                out.resize(limit);
            }
            break;
    }
    return out;
}

}  // namespace korvo::plugin::xml::xpath
