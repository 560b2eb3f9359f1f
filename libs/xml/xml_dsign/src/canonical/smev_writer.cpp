#include "canonical/smev_writer.h"

#include "canonical/canonical_text.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

namespace korvo::plugin::xml::internal {
namespace {

// The UTF-16 text as UTF-8, escaped as asked (names not at all, text and attribute values as Canonical XML 1.0
// does), a lone surrogate (which has no UTF-8 form) as a reference.
void appendSmev(std::string& out, std::u16string_view text, Escapes escapes) {
    appendText(out, text, escapes, LoneSurrogate::referenced);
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

// The generated prefix of that number, with the markup around it, in one append: it is written twice per element.
void appendSmevPrefix(std::string& out, std::string_view before, unsigned long long number, std::string_view after) {
    char bytes[48];
    char* at = std::copy(before.begin(), before.end(), bytes);
    *at++ = 'n';
    *at++ = 's';
    at = std::to_chars(at, bytes + sizeof bytes, number).ptr;
    at = std::copy(after.begin(), after.end(), at);
    out.append(bytes, static_cast<std::size_t>(at - bytes));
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

    appendSmevPrefix(out_, "<", scopes_.back().number, ":");
    appendSmev(out_, localName, Escapes::none);
    for (std::size_t i = 0; i < made_.size(); ++i) {
        appendSmevPrefix(out_, " xmlns:", made_[i], "=\"");
        appendSmev(out_, declarations_[scopes_.back().begin + i], Escapes::attribute);
        out_ += '"';
    }
    for (const Attribute& attribute : attributes) {
        if (!attribute.uri.empty()) {
            appendSmevPrefix(out_, " ", attribute.number, ":");
        } else {
            out_ += ' ';
        }
        appendSmev(out_, attribute.localName, Escapes::none);
        out_ += "=\"";
        appendSmev(out_, attribute.value, Escapes::attribute);
        out_ += '"';
    }
    out_ += '>';
}

void SmevWriter::endElement(std::u16string_view localName) {
    appendSmevPrefix(out_, "</", scopes_.back().number, ":");
    appendSmev(out_, localName, Escapes::none);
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
        appendSmev(out_, text, Escapes::text);
    }
}

}  // namespace korvo::plugin::xml::internal
