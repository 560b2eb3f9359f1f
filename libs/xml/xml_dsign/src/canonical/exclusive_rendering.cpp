#include "canonical/exclusive_rendering.h"

#include <algorithm>
#include <utility>

namespace korvo::plugin::xml::internal {

using namespace std::string_view_literals;

void ExclusiveRendering::Element::clear(std::u16string_view qnameNow, std::u16string_view prefixNow,
                                        std::u16string_view uriNow) {
    qname = qnameNow;
    prefix = prefixNow;
    uri = uriNow;
    declarations.clear();
    attributes.clear();
    written = true;
}

ExclusiveRendering::ExclusiveRendering(CanonicalHandler& handler, std::vector<std::u16string> inclusivePrefixes,
                                       bool startsInside, bool everyPrefix)
    : handler_(handler),
      inclusivePrefixes_(std::move(inclusivePrefixes)),
      listed_(inclusivePrefixes_.begin(), inclusivePrefixes_.end()),
      everyPrefix_(everyPrefix),
      startsInside_(startsInside) {}

// The prefix as a key that lives as long as this, when it is handled as inclusive canonical XML does.
std::optional<std::u16string_view> ExclusiveRendering::listed(std::u16string_view prefix) {
    if (everyPrefix_) {
        return *declaredPrefixes_.emplace(prefix).first;
    }
    const auto found = listed_.find(prefix);
    return found != listed_.end() ? std::optional<std::u16string_view>(*found) : std::nullopt;
}

const std::u16string* ExclusiveRendering::innermost(const Bindings& bindings, std::u16string_view prefix) {
    const auto found = bindings.find(prefix);
    return found == bindings.end() || found->second.empty() ? nullptr : &found->second.back();
}

Position ExclusiveRendering::position() const {
    if (startsInside_ || !open_.empty()) {
        return Position::inside;
    }
    return started_ ? Position::afterRoot : Position::beforeRoot;
}

void ExclusiveRendering::declaredAbove(const std::vector<CanonicalTag::Declaration>& declarations) {
    // Never undone: they stand below every element fed.
    declareListed(declarations, false);
}

void ExclusiveRendering::declareListed(const std::vector<CanonicalTag::Declaration>& declarations, bool undone) {
    for (const CanonicalTag::Declaration& declaration : declarations) {
        const std::optional<std::u16string_view> key = listed(declaration.prefix);
        if (!key) {
            continue;
        }
        declared_[*key].push(declaration.uri);
        if (undone) {
            declaredUndo_.push_back({*key, open_.size()});
        }
    }
}

void ExclusiveRendering::startElement(const Element& element) {
    started_ = true;
    open_.push_back({element.written, renderedUndo_.size(), declaredUndo_.size()});
    if (!listed_.empty() || everyPrefix_) {
        declareListed(element.declarations, true);
    }
    if (!element.written) {
        return;
    }
    tag_.qname = element.qname;
    tag_.prefix = element.prefix;
    tag_.uri = element.uri;
    tag_.root = open_.size() == 1;
    tag_.declarations.clear();
    used_.clear();
    renderListed();
    renderUsed(element.prefix, element.uri);
    for (const CanonicalTag::Attribute& attribute : element.attributes) {
        if (!attribute.uri.empty() && attribute.uri != xmlNamespace) {
            renderUsed(prefixOf(attribute.qname), attribute.uri);
        }
    }
    tag_.attributes.assign(element.attributes.begin(), element.attributes.end());
    // Most tags come in order already, which a look tells for less than a sort takes.
    const auto byPrefix = [](const CanonicalTag::Declaration& a, const CanonicalTag::Declaration& b) {
        return codePointCompare(a.prefix, b.prefix) < 0;
    };
    if (!std::is_sorted(tag_.declarations.begin(), tag_.declarations.end(), byPrefix)) {
        std::sort(tag_.declarations.begin(), tag_.declarations.end(), byPrefix);
    }
    const auto byName = [](const CanonicalTag::Attribute& a, const CanonicalTag::Attribute& b) {
        const int byUri = codePointCompare(a.uri, b.uri);
        return byUri != 0 ? byUri < 0 : codePointCompare(a.localName, b.localName) < 0;
    };
    if (!std::is_sorted(tag_.attributes.begin(), tag_.attributes.end(), byName)) {
        std::sort(tag_.attributes.begin(), tag_.attributes.end(), byName);
    }
    handler_.startTag(tag_);
    writtenDepths_.push_back(open_.size());
}

void ExclusiveRendering::endElement(std::u16string_view qname) {
    const Level level = open_.back();
    open_.pop_back();
    if (level.written) {
        handler_.endTag(qname, open_.empty());
        writtenDepths_.pop_back();
    }
    for (; renderedUndo_.size() > level.rendered; renderedUndo_.pop_back()) {
        renderedUndo_.back()->pop();
    }
    for (; declaredUndo_.size() > level.declared; declaredUndo_.pop_back()) {
        declared_[declaredUndo_.back().prefix].pop();
    }
}

void ExclusiveRendering::text(const XMLCh* text, std::size_t length) {
    handler_.text(text, length);
}

void ExclusiveRendering::comment(const XMLCh* text, std::size_t length) {
    handler_.comment(text, length, position());
}

void ExclusiveRendering::instruction(const XMLCh* target, const XMLCh* data) {
    handler_.instruction(target, data, position());
}

// A listed prefix is rendered as inclusive canonical XML renders it: where its declaration in scope differs from the
// one in scope at the nearest output ancestor, or at the first output element. Only the prefixes declared since that
// ancestor can differ.
void ExclusiveRendering::renderListed() {
    if (listed_.empty() && !everyPrefix_) {
        return;
    }
    // Each candidate with the number of its declarations made since the nearest output ancestor.
    std::unordered_map<std::u16string_view, std::size_t> candidates;
    if (writtenDepths_.empty()) {
        for (const std::u16string& prefix : inclusivePrefixes_) {
            candidates.emplace(prefix, 0);
        }
        if (everyPrefix_) {
            for (const std::u16string& prefix : declaredPrefixes_) {
                candidates.emplace(prefix, 0);
            }
        }
    } else {
        for (auto at = declaredUndo_.rbegin(); at != declaredUndo_.rend() && at->depth > writtenDepths_.back(); ++at) {
            ++candidates[at->prefix];
        }
    }
    for (const auto& [prefix, newer] : candidates) {
        const std::u16string* value = innermost(declared_, prefix);
        if (value == nullptr || prefix == u"xml"sv) {
            continue;
        }
        const std::u16string* before = nullptr;
        if (value->empty()) {
            // xmlns="" only undoes a default namespace that an output ancestor has.
            before = innermost(rendered_, prefix);
            before = before != nullptr && before->empty() ? nullptr : before;
        } else if (!writtenDepths_.empty()) {
            // The value at that ancestor: the innermost declaration made at or above its depth.
            const auto& values = declared_[prefix];
            before = newer < values.size() ? &values[values.size() - 1 - newer] : nullptr;
        }
        if (value->empty() ? before != nullptr : before == nullptr || *before != *value) {
            render(prefix, *value);
        }
    }
}

// The namespace an element or one of its attributes uses, when no listed prefix: rendered unless the nearest output
// ancestor that used the prefix had the same value; the empty default namespace only after a non-empty one. The
// first use of a prefix in a tag decides.
void ExclusiveRendering::renderUsed(std::u16string_view prefix, std::u16string_view uri) {
    if (prefix == u"xml"sv || everyPrefix_ || listed_.count(prefix) != 0 ||
        std::find(used_.begin(), used_.end(), prefix) != used_.end()) {
        return;
    }
    used_.push_back(prefix);
    const std::u16string* before = innermost(rendered_, prefix);
    if (uri.empty() ? before != nullptr && !before->empty() : before == nullptr || !sameUnits(*before, uri)) {
        render(prefix, uri);
    }
}

// What a start tag renders stays in effect for its content. A value decided and not rendered is the one already in
// effect (an empty one standing for none), so only what is rendered is remembered.
void ExclusiveRendering::render(std::u16string_view prefix, std::u16string_view uri) {
    tag_.declarations.push_back({prefix, uri});
    auto found = rendered_.find(prefix);
    if (found == rendered_.end()) {
        prefixes_.emplace_back(prefix);
        found = rendered_.emplace(prefixes_.back(), Values()).first;
    }
    found->second.push(uri);
    renderedUndo_.push_back(&found->second);
}

}  // namespace korvo::plugin::xml::internal
