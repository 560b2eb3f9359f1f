// XPath 1.0's core function library.
#include "xpath_evaluator.h"

#include "xpath_values.h"

#include <xercesc/dom/DOM.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace korvo::plugin::xml::xpath {
namespace {

// The words of a string: what white space separates.
template <typename Visit>
void eachWord(std::u16string_view text, Visit&& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && blank(text[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() && !blank(text[end])) {
            ++end;
        }
        if (end > at) {
            visit(text.substr(at, end - at));
        }
        at = end;
    }
}

}  // namespace

Value Evaluator::function(const Expr& expression, const Context& context) {
    const auto argument = [&](std::size_t i) { return evaluate(*expression.operands[i], context); };
    switch (expression.function) {
        case Function::boolean:
            return booleanValue(toBoolean(argument(0)));
        case Function::notFunction:
            return booleanValue(!toBoolean(argument(0)));
        case Function::trueFunction:
            return booleanValue(true);
        case Function::falseFunction:
            return booleanValue(false);
        case Function::number:
        case Function::sum:
        case Function::floor:
        case Function::ceiling:
        case Function::round:
            return numberFunction(expression, context);
        case Function::string:
        case Function::concat:
        case Function::startsWith:
        case Function::contains:
        case Function::substringBefore:
        case Function::substringAfter:
        case Function::substring:
        case Function::stringLength:
        case Function::normalizeSpace:
        case Function::translate:
            return stringFunction(expression, context);
        default:
            return nodeFunction(expression, context);
    }
}

Value Evaluator::nodeFunction(const Expr& expression, const Context& context) {
    // The node a name function asks about: the argument's first, or the context node.
    std::optional<Node> subject;
    if (expression.operands.empty()) {
        subject = context.node;
    } else if (expression.function != Function::id && expression.function != Function::lang) {
        const Value nodes = evaluate(*expression.operands.front(), context);
        if (expression.function == Function::count) {
            return numberValue(static_cast<double>(nodes.nodes->size()));
        }
        if (!nodes.nodes->empty()) {
            subject = nodes.nodes->front();
        }
    }
    const NodeKind kind = !subject           ? NodeKind::root
                          : subject->sub > 0 ? NodeKind::namespaceNode
                                             : model_[subject->index].kind;
    const bool named = kind == NodeKind::element || kind == NodeKind::attribute;
    switch (expression.function) {
        case Function::last:
            return numberValue(static_cast<double>(context.size));
        case Function::position:
            return numberValue(static_cast<double>(context.position));
        case Function::id:
            return nodesValue(idsOf(evaluate(*expression.operands.front(), context)));
        case Function::localName:
        case Function::name:
            if (kind == NodeKind::namespaceNode) {
                return makeString(std::u16string(model_.interned(namespaceOf(*subject).prefix)));
            }
            if (named && expression.function == Function::name) {
                return makeString(std::u16string(model_[subject->index].node->getNodeName()));
            }
            return makeString(named || kind == NodeKind::instruction
                                  ? std::u16string(model_.interned(model_[subject->index].local))
                                  : std::u16string());
        case Function::namespaceUri:
            return makeString(named ? std::u16string(model_.interned(model_[subject->index].space)) : u"");
        case Function::lang: {
            const Value language = evaluate(*expression.operands.front(), context);
            const std::u16string wanted = toString(language);
            const std::uint32_t space = model_.idOf(internal::xmlNamespace);
            const std::uint32_t lang = model_.idOf(u"lang");
            for (Index at = ownerOf(context.node); at != noIndex; at = model_[at].parent) {
                for (Index attribute = at + 1; attribute < model_[at].content; ++attribute) {
                    budget_.charge(1);
                    if (space != 0 && model_[attribute].space == space && model_[attribute].local == lang) {
                        const std::u16string tag = stringValue(Node{attribute, 0});
                        return booleanValue(sameLanguage(tag, wanted));
                    }
                }
            }
            return booleanValue(false);
        }
        default:
            return Value();
    }
}

// The elements whose ID is one of the words of the argument (of each node's string value, for a node-set): the
// attributes the DOM knows as IDs and xml:id, the first element of a value in document order.
std::vector<Node> Evaluator::idsOf(const Value& argument) {
    if (!idsRead_) {
        idsRead_ = true;
        const std::uint32_t space = model_.idOf(internal::xmlNamespace);
        const std::uint32_t id = model_.idOf(u"id");
        budget_.charge(model_.size());
        for (Index at = 0; at < model_.size(); ++at) {
            const Model::Entry& entry = model_[at];
            if (entry.kind != NodeKind::attribute) {
                continue;
            }
            const bool xmlId = space != 0 && entry.space == space && entry.local == id;
            if (xmlId || static_cast<const xercesc::DOMAttr*>(entry.node)->isId()) {
                const std::u16string_view value = domText(entry.node);
                budget_.charge(value.size());
                ids_.emplace(value, entry.parent);
            }
        }
    }
    std::vector<Node> found;
    const auto look = [&](std::u16string_view word) {
        budget_.charge(word.size() + 1);
        const auto element = ids_.find(word);
        if (element != ids_.end()) {
            found.push_back(Node{element->second, 0});
        }
    };
    if (argument.type == Type::nodeSet) {
        for (const Node node : *argument.nodes) {
            eachWord(stringValue(node), look);
        }
    } else {
        eachWord(toString(argument), look);
    }
    sortUnique(found);
    return found;
}

Value Evaluator::stringFunction(const Expr& expression, const Context& context) {
    const auto text = [&](std::size_t i) { return toString(evaluate(*expression.operands[i], context)); };
    // The argument, or the string value of the context node.
    const auto textOrContext = [&] { return expression.operands.empty() ? stringValue(context.node) : text(0); };
    switch (expression.function) {
        case Function::string:
            return makeString(textOrContext());
        case Function::concat: {
            std::u16string joined;
            for (std::size_t i = 0; i < expression.operands.size(); ++i) {
                joined += text(i);
            }
            return makeString(std::move(joined));
        }
        case Function::startsWith: {
            const std::u16string whole = text(0);
            const std::u16string start = text(1);
            budget_.charge(start.size());
            return booleanValue(whole.compare(0, start.size(), start) == 0);
        }
        case Function::contains:
        case Function::substringBefore:
        case Function::substringAfter: {
            const std::u16string whole = text(0);
            const std::u16string part = text(1);
            budget_.charge(whole.size() + part.size());
            const std::size_t at = find(whole, part);
            if (expression.function == Function::contains) {
                return booleanValue(at != std::u16string::npos);
            }
            if (at == std::u16string::npos) {
                return makeString(std::u16string());
            }
            return makeString(expression.function == Function::substringBefore ? whole.substr(0, at)
                                                                               : whole.substr(at + part.size()));
        }
        case Function::substring: {
            const std::u16string whole = text(0);
            const double start = toNumber(evaluate(*expression.operands[1], context));
            const double length = expression.operands.size() > 2 ? toNumber(evaluate(*expression.operands[2], context))
                                                                 : std::numeric_limits<double>::infinity();
            budget_.charge(whole.size());
            return makeString(substring(whole, start, length));
        }
        case Function::stringLength: {
            const std::u16string whole = textOrContext();
            budget_.charge(whole.size());
            return numberValue(static_cast<double>(internal::characterCount(whole)));
        }
        case Function::normalizeSpace: {
            const std::u16string whole = textOrContext();
            budget_.charge(whole.size());
            return makeString(normalizeSpace(whole));
        }
        case Function::translate: {
            const std::u16string whole = text(0);
            const std::u16string from = text(1);
            const std::u16string to = text(2);
            budget_.charge(whole.size() + from.size() + to.size());
            return makeString(translate(whole, from, to));
        }
        default:
            return Value();
    }
}

Value Evaluator::numberFunction(const Expr& expression, const Context& context) {
    if (expression.operands.empty()) {
        const std::u16string text = stringValue(context.node);
        budget_.charge(text.size());
        return numberValue(numberOf(text));
    }
    const Value argument = evaluate(*expression.operands.front(), context);
    switch (expression.function) {
        case Function::sum: {
            double total = 0;
            for (const Node node : *argument.nodes) {
                const std::u16string text = stringValue(node);
                budget_.charge(text.size());
                total += numberOf(text);
            }
            return numberValue(total);
        }
        case Function::floor:
            return numberValue(std::floor(toNumber(argument)));
        case Function::ceiling:
            return numberValue(std::ceil(toNumber(argument)));
        case Function::round:
            return numberValue(roundOf(toNumber(argument)));
        default:
            return numberValue(toNumber(argument));
    }
}

}  // namespace korvo::plugin::xml::xpath
