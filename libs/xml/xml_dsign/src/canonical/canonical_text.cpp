#include "canonical/canonical_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace korvo::plugin::xml::internal {
namespace {

char* putCodePoint(char* at, unsigned long point) {
    if (point < 0x80) {
        *at++ = static_cast<char>(point);
    } else if (point < 0x800) {
        *at++ = static_cast<char>(0xC0 | (point >> 6));
        *at++ = static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        *at++ = static_cast<char>(0xE0 | (point >> 12));
        *at++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (point & 0x3F));
    } else {
        *at++ = static_cast<char>(0xF0 | (point >> 18));
        *at++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        *at++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (point & 0x3F));
    }
    return at;
}

struct NoEscape {
    constexpr const char* operator()(char16_t) const { return nullptr; }
};

// The escapes of Canonical XML: in text "&", "<", ">" and carriage return; in attribute values "&", "<", '"', tab,
// line feed and carriage return. A type of its own for each, so that the converter's loop has it inlined.
template <bool attribute>
struct CanonicalEscape {
    constexpr const char* operator()(char16_t unit) const {
        switch (unit) {
            case u'&':
                return "&amp;";
            case u'<':
                return "&lt;";
            case u'>':
                return attribute ? nullptr : "&gt;";
            case u'"':
                return attribute ? "&quot;" : nullptr;
            case u'\t':
                return attribute ? "&#x9;" : nullptr;
            case u'\n':
                return attribute ? "&#xA;" : nullptr;
            case u'\r':
                return "&#xD;";
            default:
                return nullptr;
        }
    }
};
using TextEscape = CanonicalEscape<false>;
using AttributeEscape = CanonicalEscape<true>;

// The ASCII units that `Escape` leaves as they are, told by one look each.
template <class Escape>
constexpr std::array<bool, 0x80> plainUnits() {
    std::array<bool, 0x80> plain{};
    for (char16_t unit = 0; unit < 0x80; ++unit) {
        plain[unit] = Escape()(unit) == nullptr;
    }
    return plain;
}

// Appends the UTF-8 of the text with the characters `escape` answers for replaced, in one pass: the bytes go into a
// block on the stack, appended whole when it fills, so that the output neither grows a character at a time nor is
// counted first and filled twice. Every form of every document is written through here, each text once per form.
template <class Escape>
void appendConverted(std::string& out, const XMLCh* text, std::size_t length, Escape escape, LoneSurrogate lone) {
    constexpr std::size_t room = 1024;
    // The most one unit adds: an escape (six bytes), a pair (four for two units), a replacement (three).
    constexpr std::size_t widest = 8;
    static constexpr std::array<bool, 0x80> plain = plainUnits<Escape>();
    char block[room];
    char* at = block;
    // The block holds what any `room / widest` units become: it is looked at once per run of them.
    for (std::size_t i = 0; i < length;) {
        const std::size_t run = i + std::min(length - i, room / widest);
        for (; i < run; ++i) {
            const char16_t unit = text[i];
            if (unit < 0x80) {
                if (plain[unit]) {
                    *at++ = static_cast<char>(unit);
                } else {
                    for (const char* replaced = escape(unit); *replaced != 0; ++replaced) {
                        *at++ = *replaced;
                    }
                }
            } else if (unit < 0x800) {
                *at++ = static_cast<char>(0xC0 | (unit >> 6));
                *at++ = static_cast<char>(0x80 | (unit & 0x3F));
            } else if (!isSurrogate(unit)) {
                *at++ = static_cast<char>(0xE0 | (unit >> 12));
                *at++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                *at++ = static_cast<char>(0x80 | (unit & 0x3F));
            } else if (pairAt(text, length, i)) {
                // Its trail may lie past the run: four bytes for the two units still fit.
                at = putCodePoint(at, codePointOf(unit, text[i + 1]));
                ++i;
            } else if (lone == LoneSurrogate::referenced) {
                out.append(block, static_cast<std::size_t>(at - block));
                at = block;
                appendCharacterReference(out, unit);
            } else {
                at = putCodePoint(at, lone == LoneSurrogate::replaced ? 0xFFFD : unit);
            }
        }
        out.append(block, static_cast<std::size_t>(at - block));
        at = block;
    }
}

LoneSurrogate loneOf(bool replaceLone) {
    return replaceLone ? LoneSurrogate::replaced : LoneSurrogate::unit;
}

// The code point that starts at text[at], stepping past it; U+FFFD for a surrogate without its partner.
char32_t pointAt(std::u16string_view text, std::size_t& at) {
    const char16_t unit = text[at++];
    if (pairAt(text.data(), text.size(), at - 1)) {
        return codePointOf(unit, text[at++]);
    }
    return isSurrogate(unit) ? 0xFFFD : unit;
}

}  // namespace

std::u16string_view prefixOf(std::u16string_view qname) {
    const std::size_t colon = qname.find(u':');
    return colon == std::u16string_view::npos ? std::u16string_view() : qname.substr(0, colon);
}

const char* canonicalEscape(char16_t unit, bool attribute) {
    return attribute ? AttributeEscape()(unit) : TextEscape()(unit);
}

int codePointCompare(std::u16string_view a, std::u16string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < common && a[i] == b[i]) {
        ++i;
    }
    // From the start of the character the first difference falls in: a lead surrogate never ends one.
    if (i > 0 && isLeadSurrogate(a[i - 1])) {
        --i;
    }
    std::size_t j = i;
    while (i < a.size() && j < b.size()) {
        const char32_t x = pointAt(a, i);
        const char32_t y = pointAt(b, j);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return i < a.size() ? 1 : j < b.size() ? -1 : 0;
}

void appendEscaped(std::string& out, const XMLCh* text, std::size_t length, bool attribute, bool replaceLone) {
    appendText(out, std::u16string_view(text, length), attribute ? Escapes::attribute : Escapes::text,
               loneOf(replaceLone));
}

void appendUtf8(std::string& out, std::u16string_view text, bool replaceLone) {
    appendConverted(out, text.data(), text.size(), NoEscape(), loneOf(replaceLone));
}

void appendText(std::string& out, std::u16string_view text, Escapes escapes, LoneSurrogate lone) {
    switch (escapes) {
        case Escapes::none:
            appendConverted(out, text.data(), text.size(), NoEscape(), lone);
            break;
        case Escapes::text:
            appendConverted(out, text.data(), text.size(), TextEscape(), lone);
            break;
        case Escapes::attribute:
            appendConverted(out, text.data(), text.size(), AttributeEscape(), lone);
            break;
    }
}

void Utf8Names::append(std::string& out, std::u16string_view name) {
    const std::size_t place =
        name.empty() ? 0 : (name.size() * 31 + static_cast<std::size_t>(name.front()) * 7 + name.back()) % places;
    Entry& entry = entries_[place];
    if (!entry.made || !sameUnits(entry.name, name)) {
        entry.name.assign(name);
        entry.utf8.assign(before_);
        appendUtf8(entry.utf8, name, replaceLone_);
        entry.utf8.append(after_);
        entry.made = true;
    }
    out.append(entry.utf8);
}

void appendCharacterReference(std::string& out, char32_t point) {
    char reference[16];
    std::snprintf(reference, sizeof reference, "&#x%lX;", static_cast<unsigned long>(point));
    out += reference;
}

void appendDeclaration(std::string& out, std::u16string_view prefix, std::u16string_view uri, bool replaceLone) {
    out += prefix.empty() ? " xmlns" : " xmlns:";
    appendUtf8(out, prefix, replaceLone);
    out += "=\"";
    appendEscaped(out, uri.data(), uri.size(), true, replaceLone);
    out += '"';
}

void appendAttribute(std::string& out, std::u16string_view qname, std::u16string_view value) {
    out += ' ';
    appendUtf8(out, qname);
    out += "=\"";
    appendEscaped(out, value.data(), value.size(), true);
    out += '"';
}

CanonicalHandler::~CanonicalHandler() = default;

void CanonicalHandler::comment(const XMLCh*, std::size_t, Position) {}

void CanonicalBytes::startTag(const CanonicalTag& tag) {
    out_ += '<';
    names_.append(out_, tag.qname);
    for (const CanonicalTag::Declaration& declaration : tag.declarations) {
        appendDeclaration(out_, declaration.prefix, declaration.uri, replaceLone_);
    }
    for (const CanonicalTag::Attribute& attribute : tag.attributes) {
        out_ += ' ';
        names_.append(out_, attribute.qname);
        out_ += "=\"";
        appendEscaped(out_, attribute.value.data(), attribute.value.size(), true, replaceLone_);
        out_ += '"';
    }
    out_ += '>';
}

void CanonicalBytes::endTag(std::u16string_view qname, bool) {
    out_ += "</";
    names_.append(out_, qname);
    out_ += '>';
}

void CanonicalBytes::text(const XMLCh* text, std::size_t length) {
    appendEscaped(out_, text, length, false, replaceLone_);
}

void CanonicalBytes::instruction(const XMLCh* target, const XMLCh* data, Position position) {
    if (position == Position::afterRoot) {
        out_ += '\n';
    }
    out_ += "<?";
    appendUtf8(out_, textOf(target), replaceLone_);
    if (data != nullptr && *data != 0) {
        out_ += ' ';
        appendUtf8(out_, textOf(data), replaceLone_);
    }
    out_ += "?>";
    if (position == Position::beforeRoot) {
        out_ += '\n';
    }
}

void CanonicalBytes::comment(const XMLCh* text, std::size_t length, Position position) {
    if (position == Position::afterRoot) {
        out_ += '\n';
    }
    out_ += "<!--";
    appendUtf8(out_, std::u16string_view(text, length), replaceLone_);
    out_ += "-->";
    if (position == Position::beforeRoot) {
        out_ += '\n';
    }
}

}  // namespace korvo::plugin::xml::internal
