#include "stream/streamed_path.h"

#include <utility>

namespace korvo::plugin::xml::internal {
namespace {

constexpr std::size_t mostSteps = 63;

// A character that ends a name in the expressions read here.
bool delimits(char16_t c) {
    return std::u16string_view(u"/[]@=:*'\"()|,$!<>+ \t\r\n").find(c) != std::u16string_view::npos;
}

class Reader {
public:
    explicit Reader(std::u16string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }
    bool take(std::u16string_view expected) {
        if (text_.substr(at_, expected.size()) != expected) {
            return false;
        }
        at_ += expected.size();
        return true;
    }
    // A name that may start one (no digit, "-" or "."): XPath refuses the rest, and so is it left to XPath.
    std::optional<std::u16string> name() {
        const std::size_t start = at_;
        while (at_ < text_.size() && !delimits(text_[at_])) {
            ++at_;
        }
        if (at_ == start || std::u16string_view(u"0123456789-.").find(text_[start]) != std::u16string_view::npos) {
            return std::nullopt;
        }
        return std::u16string(text_.substr(start, at_ - start));
    }
    std::optional<std::u16string> literal() {
        if (at_ == text_.size() || (text_[at_] != u'\'' && text_[at_] != u'"')) {
            return std::nullopt;
        }
        const std::size_t end = text_.find(text_[at_], at_ + 1);
        if (end == std::u16string_view::npos) {
            return std::nullopt;
        }
        std::u16string value(text_.substr(at_ + 1, end - at_ - 1));
        at_ = end + 1;
        return value;
    }

private:
    std::u16string_view text_;
    std::size_t at_ = 0;
};

// "prefix:local", "local", "*" or "prefix:*" (the star only where `star`).
bool qualifiedName(Reader& reader, std::u16string& prefix, std::u16string& local, bool star) {
    // One part of the name: the star where it may stand, else a name.
    const auto part = [&](std::u16string& into) {
        if (star && reader.take(u"*")) {
            // Not `into = u"*"`: inlined at -O2, GCC 12 reports a false overlapping copy there (-Wrestrict).
            into.assign(1, u'*');
            return true;
        }
        auto name = reader.name();
        if (name) {
            into = std::move(*name);
        }
        return name.has_value();
    };
    if (!part(local)) {
        return false;
    }
    if (local == u"*" || !reader.take(u":")) {
        return true;
    }
    prefix = std::move(local);
    return part(local);
}

}  // namespace

std::optional<StreamedPath> StreamedPath::parse(std::u16string_view expression) {
    StreamedPath path;
    Reader reader(expression);
    while (!reader.done()) {
        Step step;
        if (reader.take(u"//")) {
            step.descendant = true;
        } else if (!reader.take(u"/")) {
            return std::nullopt;
        }
        if (!qualifiedName(reader, step.prefix, step.local, true)) {
            return std::nullopt;
        }
        if (reader.take(u"[")) {
            step.predicate = true;
            if (!reader.take(u"@") || !qualifiedName(reader, step.attributePrefix, step.attributeLocal, false) ||
                !reader.take(u"=")) {
                return std::nullopt;
            }
            auto value = reader.literal();
            if (!value || !reader.take(u"]")) {
                return std::nullopt;
            }
            step.value = *value;
        }
        path.steps_.push_back(std::move(step));
        if (path.steps_.size() > mostSteps) {
            return std::nullopt;
        }
    }
    if (path.steps_.empty()) {
        return std::nullopt;
    }
    return path;
}

void StreamedPath::declare(std::u16string_view prefix, std::u16string_view uri) {
    if (resolve(prefix) == nullptr) {
        prefixes_.emplace_back(prefix, uri);
    }
}

const std::u16string* StreamedPath::resolve(std::u16string_view prefix) const {
    for (const auto& [declared, uri] : prefixes_) {
        if (declared == prefix) {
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
    const Level& parent = levels_.back();
    Level level{0, parent.above};
    bool unknown = false;
    for (std::size_t j = 1; j <= steps_.size(); ++j) {
        const Step& step = steps_[j - 1];
        const unsigned long long before = step.descendant ? parent.above : parent.matched;
        if ((before & (1ULL << (j - 1))) == 0) {
            continue;
        }
        const Match match = test(step, uri, localName, attributes);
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

void StreamedPath::endElement() {
    levels_.pop_back();
}

}  // namespace korvo::plugin::xml::internal
