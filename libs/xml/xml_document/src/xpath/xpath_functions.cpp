// XPath 1.0's core function library: one implementation for each function, found by a table checked as it compiles.
#include "xpath_evaluator.h"

#include "xpath_values.h"

#include <xercesc/dom/DOM.hpp>

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

namespace korvo::plugin::xml::xpath {

// One call of a core function: its arguments, evaluated as it asks, and its context.
class FunctionCall {
public:
    // Nothing is evaluated here: the call keeps only references, so the evaluator, the expression
    // and the context must outlive it. Evaluator::function keeps to this by making the call and
    // using it up within its own body.
    FunctionCall(Evaluator& evaluator, const Expr& expression, const Context& context)
        : evaluator_(evaluator), expression_(expression), context_(context) {}

    Value last() { return numberValue(static_cast<double>(context_.size)); }
    Value position() { return numberValue(static_cast<double>(context_.position)); }
    // The node-set is reached through its pointer without a look at the value's type, so the
    // argument must evaluate to a node-set. The same holds for subject() and sum().
    Value count() { return numberValue(static_cast<double>(argument(0).nodes->size())); }
    Value id() { return nodesValue(evaluator_.idsOf(argument(0))); }
    Value localName() { return nameOf(false); }
    Value namespaceUri();
    Value name() { return nameOf(true); }

    Value string() { return evaluator_.makeString(textOrContext()); }
    Value concat();
    Value startsWith();
    Value contains() { return booleanValue(search().at != std::u16string::npos); }
    Value substringBefore();
    Value substringAfter();
    Value substring();
    Value stringLength();
    Value normalizeSpace();
    Value translate();

    Value boolean() { return booleanValue(evaluator_.toBoolean(argument(0))); }
    Value notFunction() { return booleanValue(!evaluator_.toBoolean(argument(0))); }
    Value trueFunction() { return booleanValue(true); }
    Value falseFunction() { return booleanValue(false); }
    Value lang();

    Value number();
    Value sum();
    Value floor() { return numberValue(std::floor(evaluator_.toNumber(argument(0)))); }
    Value ceiling() { return numberValue(std::ceil(evaluator_.toNumber(argument(0)))); }
    Value round() { return numberValue(roundOf(evaluator_.toNumber(argument(0)))); }

private:
    // A string looked for in another: where it is (npos when nowhere).
    struct Search {
        std::u16string whole;
        std::u16string part;
        // Counted in UTF-16 units from the start of whole, so it can go straight into substr().
        std::size_t at;
    };

    // Evaluates the operand anew at each call, so a method that needs an argument twice keeps it
    // in a local. The index is not checked: methods with an optional argument look at operands
    // first.
    Value argument(std::size_t i) { return evaluator_.evaluate(*expression_.operands[i], context_); }
    std::u16string text(std::size_t i) { return evaluator_.toString(argument(i)); }
    // The argument, or the string value of the context node.
    std::u16string textOrContext() {
        return expression_.operands.empty() ? evaluator_.stringValue(context_.node) : text(0);
    }
    std::optional<Node> subject();
    Value nameOf(bool qualified);
    Search search();

    Evaluator& evaluator_;
    const Expr& expression_;
    const Context& context_;
};

namespace {

// The words of a string: what white space separates.
template <typename Visit>
void eachWord(std::u16string_view text, Visit&& visit) {
    // Each turn skips blanks, then runs to the next blank. For " a  bc " it visits "a" (1 to 2)
    // and "bc" (4 to 6); the last blank leaves end equal to at, and the test below keeps an empty
    // word from being visited. The views point into text, so a visitor must not keep them longer
    // than the string lives.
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

// The methods take no parameters and read their arguments from the call itself, which gives them
// one signature and lets one table hold them.
struct Implementation {
    Function function;
    Value (FunctionCall::*call)();
};

// One row for each function, in the order of Function.
constexpr Implementation library[] = {
    {Function::last, &FunctionCall::last},
    {Function::position, &FunctionCall::position},
    {Function::count, &FunctionCall::count},
    {Function::id, &FunctionCall::id},
    {Function::localName, &FunctionCall::localName},
    {Function::namespaceUri, &FunctionCall::namespaceUri},
    {Function::name, &FunctionCall::name},
    {Function::string, &FunctionCall::string},
    {Function::concat, &FunctionCall::concat},
    {Function::startsWith, &FunctionCall::startsWith},
    {Function::contains, &FunctionCall::contains},
    {Function::substringBefore, &FunctionCall::substringBefore},
    {Function::substringAfter, &FunctionCall::substringAfter},
    {Function::substring, &FunctionCall::substring},
    {Function::stringLength, &FunctionCall::stringLength},
    {Function::normalizeSpace, &FunctionCall::normalizeSpace},
    {Function::translate, &FunctionCall::translate},
    {Function::boolean, &FunctionCall::boolean},
    {Function::notFunction, &FunctionCall::notFunction},
    {Function::trueFunction, &FunctionCall::trueFunction},
    {Function::falseFunction, &FunctionCall::falseFunction},
    {Function::lang, &FunctionCall::lang},
    {Function::number, &FunctionCall::number},
    {Function::sum, &FunctionCall::sum},
    {Function::floor, &FunctionCall::floor},
    {Function::ceiling, &FunctionCall::ceiling},
    {Function::round, &FunctionCall::round},
};

// Evaluator::function takes the value of Function as the row number, without a search. A row out
// of place would run another function's code, so the order is checked here.
static_assert(oneRowPerFunction(library), "a function without its implementation, or out of the order of Function");

}  // namespace

Value Evaluator::function(const Expr& expression, const Context& context) {
    FunctionCall call(*this, expression, context);
    return (call.*library[static_cast<std::size_t>(expression.function)].call)();
}

// The node a name function asks about: the first of its argument (none when that is empty), or the context node.
std::optional<Node> FunctionCall::subject() {
    if (expression_.operands.empty()) {
        return context_.node;
    }
    const Value nodes = argument(0);
    return nodes.nodes->empty() ? std::nullopt : std::optional<Node>(nodes.nodes->front());
}

Value FunctionCall::nameOf(bool qualified) {
    const std::optional<Node> node = subject();
    const Model& model = evaluator_.model_;
    // This must come before the entry's kind is read: a sub above zero marks a namespace node, and
    // its name is its prefix for name() and local-name() alike. A default namespace has its prefix
    // interned as no text, so its name is the empty string.
    if (node && node->sub > 0) {
        return evaluator_.makeString(std::u16string(model.interned(evaluator_.namespaceOf(*node).prefix)));
    }
    // An empty node-set is treated like the root, which has no name, so both end in the empty
    // string below.
    const NodeKind kind = node ? model[node->index].kind : NodeKind::root;
    const bool named = kind == NodeKind::element || kind == NodeKind::attribute;
    if (named && qualified) {
        return evaluator_.makeString(std::u16string(model[node->index].node->getNodeName()));
    }
    // A processing instruction comes here for name() too, because the model interned its target as
    // the local name.
    return evaluator_.makeString(named || kind == NodeKind::instruction
                                     ? std::u16string(model.interned(model[node->index].local))
                                     : std::u16string());
}

Value FunctionCall::namespaceUri() {
    const std::optional<Node> node = subject();
    const Model& model = evaluator_.model_;
    // The kind of the entry counts only when sub is zero. Otherwise a namespace node would be
    // answered with the namespace of the entry its index points to, instead of the empty string.
    const NodeKind kind = !node ? NodeKind::root : node->sub > 0 ? NodeKind::namespaceNode : model[node->index].kind;
    const bool named = kind == NodeKind::element || kind == NodeKind::attribute;
    return evaluator_.makeString(named ? std::u16string(model.interned(model[node->index].space)) : std::u16string());
}

Value FunctionCall::concat() {
    std::u16string joined;
    for (std::size_t i = 0; i < expression_.operands.size(); ++i) {
        joined += text(i);
    }
    return evaluator_.makeString(std::move(joined));
}

Value FunctionCall::startsWith() {
    const std::u16string whole = text(0);
    const std::u16string start = text(1);
    // The comparison reads no more than the length of start, so only that is charged. compare()
    // cuts its range to the length of whole: a start longer than whole is unequal, and nothing is
    // read past the end.
    evaluator_.budget_.charge(start.size());
    return booleanValue(whole.compare(0, start.size(), start) == 0);
}

FunctionCall::Search FunctionCall::search() {
    // Braces evaluate from left to right, so the first argument is evaluated before the second;
    // the zero only holds the place until the search below.
    Search found{text(0), text(1), 0};
    evaluator_.budget_.charge(found.whole.size() + found.part.size());
    found.at = find(found.whole, found.part);
    return found;
}

Value FunctionCall::substringBefore() {
    const Search found = search();
    return evaluator_.makeString(found.at == std::u16string::npos ? std::u16string() : found.whole.substr(0, found.at));
}

Value FunctionCall::substringAfter() {
    const Search found = search();
    // For "a=b" and "=" the place is 1: substringBefore() takes one unit, "a", and this takes what
    // follows 1 + 1, "b". When nothing was found, npos must not reach the sum, so that case is
    // answered first.
    return evaluator_.makeString(found.at == std::u16string::npos ? std::u16string()
                                                                  : found.whole.substr(found.at + found.part.size()));
}

Value FunctionCall::substring() {
    const std::u16string whole = text(0);
    const double start = evaluator_.toNumber(argument(1));
    // An infinite length stands for a missing third argument, so one call below serves both forms.
    const double length =
        expression_.operands.size() > 2 ? evaluator_.toNumber(argument(2)) : std::numeric_limits<double>::infinity();
    evaluator_.budget_.charge(whole.size());
    return evaluator_.makeString(xpath::substring(whole, start, length));
}

Value FunctionCall::stringLength() {
    const std::u16string whole = textOrContext();
    evaluator_.budget_.charge(whole.size());
    // The charge goes by UTF-16 units, but the answer is in characters, since one character can
    // take two units.
    return numberValue(static_cast<double>(internal::characterCount(whole)));
}

Value FunctionCall::normalizeSpace() {
    const std::u16string whole = textOrContext();
    evaluator_.budget_.charge(whole.size());
    return evaluator_.makeString(xpath::normalizeSpace(whole));
}

Value FunctionCall::translate() {
    const std::u16string whole = text(0);
    const std::u16string from = text(1);
    const std::u16string to = text(2);
    evaluator_.budget_.charge(whole.size() + from.size() + to.size());
    return evaluator_.makeString(xpath::translate(whole, from, to));
}

// Whether the language of the context node, its nearest xml:lang, is the argument or a sublanguage of it.
Value FunctionCall::lang() {
    const std::u16string wanted = text(0);
    const Model& model = evaluator_.model_;
    const std::uint32_t space = model.idOf(internal::xmlNamespace);
    const std::uint32_t lang = model.idOf(u"lang");
    // The walk goes from the owning element towards the root and stops at the first xml:lang,
    // whether it matches or not. With "en" on an outer element and "de" on an inner one,
    // lang('en') asked inside the inner one is false.
    for (Index at = evaluator_.ownerOf(context_.node); at != noIndex; at = model[at].parent) {
        // An element's attributes lie right behind it, up to content. The root has none, so its
        // range is empty.
        for (Index attribute = at + 1; attribute < model[at].content; ++attribute) {
            evaluator_.budget_.charge(1);
            // idOf() gives 0 for a text the model never interned. If the xml namespace does not
            // occur in the document, no attribute can be xml:lang.
            if (space != 0 && model[attribute].space == space && model[attribute].local == lang) {
                return booleanValue(sameLanguage(evaluator_.stringValue(Node{attribute, 0}), wanted));
            }
        }
    }
    return booleanValue(false);
}

Value FunctionCall::number() {
    if (!expression_.operands.empty()) {
        return numberValue(evaluator_.toNumber(argument(0)));
    }
    // With no operand there is no Value to hand to toNumber(), so the context node's text is
    // charged and converted here.
    const std::u16string text = evaluator_.stringValue(context_.node);
    evaluator_.budget_.charge(text.size());
    return numberValue(numberOf(text));
}

Value FunctionCall::sum() {
    // An empty node-set gives 0. Should one node's text convert to NaN, the total stays NaN
    // whatever follows.
    double total = 0;
    const Value nodes = argument(0);
    for (const Node node : *nodes.nodes) {
        const std::u16string text = evaluator_.stringValue(node);
        evaluator_.budget_.charge(text.size());
        total += numberOf(text);
    }
    return numberValue(total);
}

// The elements whose ID is one of the words of the argument (of each node's string value, for a node-set): the
// attributes the DOM knows as IDs and xml:id, the first element of a value in document order.
std::vector<Node> Evaluator::idsOf(const Value& argument) {
    if (!idsRead_) {
        readIds();
    }
    std::vector<Node> found;
    const auto look = [&](std::u16string_view word) {
        // The added one makes even the shortest word cost more than its length, as each word means
        // a lookup.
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
    // Words come in the argument's order and two of them can lead to the same element, so the
    // result is put in order and freed of duplicates before it becomes a node-set.
    sortUnique(found);
    return found;
}

// The IDs of the document, read once for the evaluation when id() first asks.
void Evaluator::readIds() {
    // The flag, not the map, tells that the IDs were read: a document without IDs leaves the map
    // empty and must not be walked again at the next id().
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
        // The cast holds because entries other than attributes were passed over above.
        if (xmlId || static_cast<const xercesc::DOMAttr*>(entry.node)->isId()) {
            const std::u16string_view value = domText(entry.node);
            budget_.charge(value.size());
            // emplace() leaves an existing key alone. As entries are walked in document order, the
            // first element with a value keeps it. An attribute's parent is the element that
            // carries it.
            ids_.emplace(value, entry.parent);
        }
    }
}

}  // namespace korvo::plugin::xml::xpath
