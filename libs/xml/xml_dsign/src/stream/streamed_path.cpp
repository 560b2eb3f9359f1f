/*
 * Matches one absolute XPath against the start and end tags of a document as they arrive, with no
 * tree. A parsed expression is first flattened into steps, or turned down when it has another
 * form. Each open element then has a level of bit masks, where bit j says that the first j steps
 * are matched; a start tag derives its level from its parent's and an end tag drops it. Tags must
 * therefore be told in nesting order, and a tag's namespace declarations before the tag itself.
 */
#include "stream/streamed_path.h"

#include "canonical/canonical_text.h"
#include "process/exception.h"
#include "process/xml_error.h"

#include <utility>

namespace korvo::plugin::xml::internal {
namespace {

// Bit 0 and one bit per step must fit in 64 bits: a 64th step would shift by 64, which is
// undefined.
constexpr std::size_t mostSteps = 63;

using xpath::Expr;
using xpath::NodeTest;

// An element name test: "name", "prefix:name", "*" or "prefix:*".
bool elementName(const NodeTest& test, std::u16string& prefix, std::u16string& local) {
    switch (test.kind) {
        case NodeTest::Kind::anyName:
            // The prefix stays empty, which with "*" matches in whatever namespace, unlike an
            // empty prefix with a name.
            local = u"*";
            return true;
        case NodeTest::Kind::namespaceName:
            prefix = test.prefix;
            local = u"*";
            return true;
        case NodeTest::Kind::name:
            prefix = test.prefix;
            local = test.local;
            return true;
        default:
            return false;
    }
}

// "@name" or "@prefix:name" alone.
const NodeTest* attributeName(const Expr& expression) {
    if (expression.kind != Expr::Kind::path || expression.absolute || expression.filter ||
        expression.steps.size() != 1) {
        return nullptr;
    }
    const xpath::Step& step = expression.steps.front();
    const bool named = step.axis == xpath::Axis::attribute && step.test.kind == NodeTest::Kind::name;
    return named && step.predicates.empty() ? &step.test : nullptr;
}

// The attribute name test and the literal of "@name='value'" (either way round).
bool attributeComparison(const Expr& predicate, const NodeTest*& attribute, const std::u16string*& value) {
    if (predicate.kind != Expr::Kind::chain || predicate.operators.size() != 1 ||
        predicate.operators.front() != xpath::Operator::eq) {
        return false;
    }
    // The second round swaps the sides, so "'5'=@Id" is read like "@Id='5'". After a false return
    // `attribute` may still be set, as for "@a=@b".
    for (std::size_t side = 0; side < 2; ++side) {
        const Expr& named = *predicate.operands[side];
        const Expr& literal = *predicate.operands[1 - side];
        attribute = attributeName(named);
        if (attribute != nullptr && literal.kind == Expr::Kind::literal) {
            value = &literal.text;
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<StreamedPath> StreamedPath::of(const xpath::Expr& expression) {
    if (expression.kind != Expr::Kind::path || !expression.absolute || expression.filter) {
        return std::nullopt;
    }
    StreamedPath path;
    const std::vector<xpath::Step>& steps = expression.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Step step;
        // "//" is descendant-or-self::node() before a child step.
        if (steps[i].axis == xpath::Axis::descendantOrSelf && steps[i].test.kind == NodeTest::Kind::node &&
            steps[i].predicates.empty() && i + 1 < steps.size()) {
            step.descendant = true;
            ++i;
        }
        const xpath::Step& child = steps[i];
        if (child.axis != xpath::Axis::child || !elementName(child.test, step.prefix, step.local) ||
            child.predicates.size() > 1) {
            return std::nullopt;
        }
        if (!child.predicates.empty()) {
            const NodeTest* attribute = nullptr;
            const std::u16string* value = nullptr;
            if (!attributeComparison(*child.predicates.front(), attribute, value)) {
                return std::nullopt;
            }
            step.predicate = true;
            step.attributePrefix = attribute->prefix;
            step.attributeLocal = attribute->local;
            step.value = *value;
        }
        path.steps_.push_back(std::move(step));
        if (path.steps_.size() > mostSteps) {
            return std::nullopt;
        }
    }
    // "/" alone has no steps and selects the document node, which is no element.
    if (path.steps_.empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<StreamedPath> StreamedPath::parse(const std::u16string& expression) {
    try {
        // The parsed tree is a temporary; `of` copies the strings it needs, so the path keeps no
        // pointer into it.
        return of(*xpath::parse(expression));
    } catch (const exception::XmlException&) {
        return std::nullopt;
    }
}

void StreamedPath::declare(std::u16string_view prefix, std::u16string_view uri) {
    if (resolve(prefix) == nullptr) {
        prefixes_.emplace_back(prefix, uri);
    }
}

const std::u16string* StreamedPath::resolve(std::u16string_view prefix) const {
    static const std::u16string xml(xmlNamespace);
    if (prefix == u"xml") {
        return &xml;
    }
    for (const auto& [declared, uri] : prefixes_) {
        if (declared == prefix) {
            // Points into the vector, so it holds only until the next `declare` adds a prefix.
            return &uri;
        }
    }
    return nullptr;
}

StreamedPath::Match StreamedPath::test(const Step& step, std::u16string_view uri, std::u16string_view localName,
                                       const std::vector<Attribute>& attributes) const {
    if (step.local != u"*" && step.local != localName) {
        return Match::no;
    }
    // Noted rather than returned at once, since a later check may still prove a definite no.
    bool unknown = false;
    if (step.prefix.empty()) {
        if (step.local != u"*" && !uri.empty()) {
            return Match::no;
        }
    } else if (const std::u16string* bound = resolve(step.prefix)) {
        if (*bound != uri) {
            return Match::no;
        }
    } else {
        unknown = true;
    }
    if (step.predicate) {
        const std::u16string* bound = step.attributePrefix.empty() ? nullptr : resolve(step.attributePrefix);
        if (!step.attributePrefix.empty() && bound == nullptr) {
            unknown = true;
        }
        bool found = false;
        for (const Attribute& attribute : attributes) {
            // With the attribute's prefix undeclared, its namespace is left out of the comparison:
            // if no attribute has the local name and value, the answer is no whatever the prefix
            // comes to mean.
            const bool named =
                attribute.localName == step.attributeLocal &&
                (step.attributePrefix.empty() ? attribute.uri.empty() : bound == nullptr || *bound == attribute.uri);
            found = found || (named && attribute.value == step.value);
        }
        if (!found) {
            return Match::no;
        }
    }
    return unknown ? Match::unknown : Match::yes;
}

StreamedPath::Match StreamedPath::startElement(std::u16string_view uri, std::u16string_view localName,
                                               const std::vector<Attribute>& attributes) {
    // A reference into `levels_`, not to be used after the push below, which may move the storage.
    const Level& parent = levels_.back();
    Level level{0, parent.above};
    bool unknown = false;
    for (std::size_t j = 1; j <= steps_.size(); ++j) {
        const Step& step = steps_[j - 1];
        // For "/a//b" and <a><c><b>: a gets matched 2, above 3; c gets 0 and 3; b finds bit 1 in
        // c's above and gets matched 4, the bit of the last step.
        const unsigned long long before = step.descendant ? parent.above : parent.matched;
        if ((before & (1ULL << (j - 1))) == 0) {
            continue;
        }
        const Match match = test(step, uri, localName, attributes);
        // An unknown step sets no bit, so the elements below are tested as if it had not matched.
        unknown = unknown || match == Match::unknown;
        if (match == Match::yes) {
            level.matched |= 1ULL << j;
        }
    }
    level.above |= level.matched;
    levels_.push_back(level);
    if (unknown) {
        return Match::unknown;
    }
    return (level.matched & (1ULL << steps_.size())) != 0 ? Match::yes : Match::no;
}

bool StreamedPath::reachesBelow() const {
    const Level& level = levels_.back();
    for (std::size_t j = 1; j <= steps_.size(); ++j) {
        // The condition `startElement` would apply to a child, without the names. For "/a/b" it
        // holds inside a (matched 2) but not inside that b (matched 4).
        if (((steps_[j - 1].descendant ? level.above : level.matched) & (1ULL << (j - 1))) != 0) {
            return true;
        }
    }
    return false;
}

void StreamedPath::endElement() {
    // One call per `startElement`: the document node's level must stay, as the other methods read
    // the last level unchecked.
    levels_.pop_back();
}

}  // namespace korvo::plugin::xml::internal
