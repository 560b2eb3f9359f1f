#include "canonical/smev_writer.h"

#include "canonical/canonical_text.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace korvo::plugin::xml::internal {
namespace {

// What a piece of text is escaped as: names not at all, text and attribute values as Canonical XML 1.0 does.
enum class SmevEscape { None, Text, Attribute };

// The UTF-16 text as UTF-8, escaped as asked: runs of whole characters through the canonical writer's converter, a
// lone surrogate (which has no UTF-8 form) as a reference.
void appendSmev(std::string& out, std::u16string_view text, SmevEscape escape) {
    const auto run = [&](std::size_t begin, std::size_t end) {
        if (end == begin) {
            return;
        }
        if (escape == SmevEscape::None) {
            appendUtf8(out, text.substr(begin, end - begin));
        } else {
            appendEscaped(out, text.data() + begin, end - begin, escape == SmevEscape::Attribute);
        }
    };
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (!isSurrogate(c)) {
            continue;
        }
        if (pairAt(text.data(), text.size(), i)) {
            ++i;
            continue;
        }
        // A lone surrogate has no UTF-8 form.
        run(begin, i);
        appendCharacterReference(out, c);
        begin = i + 1;
    }
    run(begin, text.size());
}

// Only blanks, tabs, line feeds (and the vertical tab and form feed of XML 1.1): text between elements. A carriage
// return reaches a document only from a character reference and is written escaped, so it is content.
bool isSmevBlank(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == 0x0B || c == 0x0C; });
}

// Qualified attributes by (namespace, local name), then plain ones by local name, code unit by code unit.
bool smevWrittenBefore(const SmevWriter::Attribute& a, const SmevWriter::Attribute& b) {
    if (a.uri.empty() != b.uri.empty()) {
        return !a.uri.empty();
    }
    if (a.uri != b.uri) {
        return a.uri < b.uri;
    }
    return a.localName < b.localName;
}

void appendSmevPrefix(std::string& out, unsigned long long number) {
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
    out += "ns";
    out.append(digits, written.ptr);
}

}  // namespace

unsigned long long SmevWriter::prefixFor(std::u16string_view uri, std::vector<unsigned long long>& made) {
    const auto found = inScope_.find(uri);
    if (found != inScope_.end()) {
        return found->second;
    }
    declarations_.emplace_back(uri);
    inScope_.emplace(declarations_.back(), ++counter_);
    made.push_back(counter_);
    return counter_;
}

void SmevWriter::startElement(std::u16string_view uri, std::u16string_view localName,
                              std::vector<Attribute>& attributes) {
    made_.clear();
    scopes_.push_back({declarations_.size(), 0});
    scopes_.back().number = prefixFor(uri, made_);
    std::sort(attributes.begin(), attributes.end(), smevWrittenBefore);
    for (Attribute& attribute : attributes) {
        if (!attribute.uri.empty()) {
            attribute.number = prefixFor(attribute.uri, made_);
        }
    }

    out_ += '<';
    appendSmevPrefix(out_, scopes_.back().number);
    out_ += ':';
    appendSmev(out_, localName, SmevEscape::None);
    for (std::size_t i = 0; i < made_.size(); ++i) {
        out_ += " xmlns:";
        appendSmevPrefix(out_, made_[i]);
        out_ += "=\"";
        appendSmev(out_, declarations_[scopes_.back().begin + i], SmevEscape::Attribute);
        out_ += '"';
    }
    for (const Attribute& attribute : attributes) {
        out_ += ' ';
        if (!attribute.uri.empty()) {
            appendSmevPrefix(out_, attribute.number);
            out_ += ':';
        }
        appendSmev(out_, attribute.localName, SmevEscape::None);
        out_ += "=\"";
        appendSmev(out_, attribute.value, SmevEscape::Attribute);
        out_ += '"';
    }
    out_ += '>';
}

void SmevWriter::endElement(std::u16string_view localName) {
    out_ += "</";
    appendSmevPrefix(out_, scopes_.back().number);
    out_ += ':';
    appendSmev(out_, localName, SmevEscape::None);
    out_ += '>';
    // Each namespace is declared at most once in scope: what this element declared leaves scope with it.
    for (std::size_t i = scopes_.back().begin; i < declarations_.size(); ++i) {
        inScope_.erase(declarations_[i]);
    }
    declarations_.resize(scopes_.back().begin);
    scopes_.pop_back();
}

void SmevWriter::text(std::u16string_view text) {
    if (!isSmevBlank(text)) {
        appendSmev(out_, text, SmevEscape::Text);
    }
}

}  // namespace korvo::plugin::xml::internal
