#pragma once

#include "xml_document/xml_text.h"

#include <xercesc/util/XercesDefs.hpp>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The text of the canonical forms, whichever road makes them (a DOM walk or the parser's events): UTF-16 names and
// values as UTF-8 with Canonical XML's escapes, the code-point order of names, and the start and end tags of the
// exclusive canonical form. Every writer of a canonical or written form takes its text from here, so that the roads
// cannot drift apart on a character.
namespace korvo::plugin::xml::internal {

// The prefix of a qualified name: what stands before its first colon; "" without one.
std::u16string_view prefixOf(std::u16string_view qname);

// Compares by Unicode code point, the order of the UTF-8 bytes that libxml2 compares: UTF-16 units differ from it
// where a surrogate pair meets a unit above U+D7FF. A surrogate without its partner counts as U+FFFD, what a DOM's
// form writes for it (the parser refuses one). Negative, zero or positive as a is before, with or after b.
int codePointCompare(std::u16string_view a, std::u16string_view b);

// Appends UTF-8 text with the escapes of Canonical XML: in text "&", "<", ">" and carriage return; in attribute
// values "&", "<", '"', tab, line feed and carriage return. Xerces' serialiser escapes exactly these too. A surrogate
// without its partner is written as the three bytes of its unit, or as U+FFFD when `replaceLone` (a DOM's form).
void appendEscaped(std::string& out, const XMLCh* text, std::size_t length, bool attribute, bool replaceLone = false);
// The escapes of appendText: none (names), those of text, those of attribute values.
enum class Escapes { none, text, attribute };
// What a surrogate without its partner becomes: the three bytes of its unit, U+FFFD (a DOM's form), or a character
// reference to it (the SMEV form, whose bytes must parse again).
enum class LoneSurrogate { unit, replaced, referenced };
// The same with the escapes and the lone surrogates chosen.
void appendText(std::string& out, std::u16string_view text, Escapes escapes, LoneSurrogate lone);
// The escape of one UTF-16 unit there; none for a unit written as it is.
const char* canonicalEscape(char16_t unit, bool attribute);
void appendUtf8(std::string& out, std::u16string_view text, bool replaceLone = false);
// "&#x" and the upper-case hexadecimal code point: how a character the output cannot hold is written.
void appendCharacterReference(std::string& out, char32_t point);
// ` xmlns[:prefix]="uri"` and ` qname="value"`, escaped as attribute values are.
void appendDeclaration(std::string& out, std::u16string_view prefix, std::u16string_view uri, bool replaceLone = false);
void appendAttribute(std::string& out, std::u16string_view qname, std::u16string_view value);

// Whether the two texts hold the same units, compared as bytes (the standard's comparison of char16_t text goes a
// unit at a time).
inline bool sameUnits(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// The UTF-8 of names, each converted once while it keeps coming back: a document repeats a few names of elements
// and attributes at every tag. A name has one place in the cache, chosen by its length and its ends, so that it is
// found with one comparison; a name that takes another's place is converted again when it comes back.
class Utf8Names {
public:
    // Each name's UTF-8 is kept with the markup `before` and `after` it (an end tag's "</" and ">").
    explicit Utf8Names(bool replaceLone = false, std::string_view before = {}, std::string_view after = {})
        : replaceLone_(replaceLone), before_(before), after_(after) {}

    void append(std::string& out, std::u16string_view name);

private:
    struct Entry {
        std::u16string name;
        std::string utf8;
        bool made = false;
    };
    static constexpr std::size_t places = 64;
    bool replaceLone_;
    std::string before_;
    std::string after_;
    std::array<Entry, places> entries_;
};

// Where a processing instruction stands: the canonical form sets those outside the document element off by a line
// break.
enum class Position { beforeRoot, inside, afterRoot };

// One start tag of the canonical form: the namespace declarations it renders, by prefix (the default one first), and
// its other attributes by namespace URI and local name (those without a namespace first). The views hold for the
// call that hands the tag over.
struct CanonicalTag {
    struct Declaration {
        std::u16string_view prefix;  // empty: the default namespace
        std::u16string_view uri;
    };
    struct Attribute {
        std::u16string_view qname;
        std::u16string_view uri;  // empty: none
        std::u16string_view localName;
        std::u16string_view value;
    };

    std::u16string_view qname;
    std::u16string_view prefix;
    std::u16string_view uri;  // empty: none
    std::vector<Declaration> declarations;
    std::vector<Attribute> attributes;
    bool root = false;

    // The name after the prefix.
    std::u16string_view localName() const { return qname.substr(prefix.empty() ? 0 : prefix.size() + 1); }
};

// What the canonical form is made of, in document order.
class CanonicalHandler {
public:
    virtual ~CanonicalHandler();
    virtual void startTag(const CanonicalTag& tag) = 0;
    virtual void endTag(std::u16string_view qname, bool root) = 0;
    virtual void text(const XMLCh* text, std::size_t length) = 0;
    virtual void instruction(const XMLCh* target, const XMLCh* data, Position position) = 0;
    // Only the form with comments, made from a DOM, has any: the readings of a stream are never handed one.
    virtual void comment(const XMLCh* text, std::size_t length, Position position);
};

// Renders the canonical bytes (UTF-8) into `out`, appending; the owner drains it as it likes. `replaceLone`: a
// surrogate without its partner, which only a DOM made by hand holds, is written as U+FFFD.
class CanonicalBytes : public CanonicalHandler {
public:
    explicit CanonicalBytes(std::string& out, bool replaceLone = false)
        : out_(out), replaceLone_(replaceLone), names_(replaceLone) {}

    void startTag(const CanonicalTag& tag) override;
    void endTag(std::u16string_view qname, bool root) override;
    void text(const XMLCh* text, std::size_t length) override;
    void instruction(const XMLCh* target, const XMLCh* data, Position position) override;
    void comment(const XMLCh* text, std::size_t length, Position position) override;

private:
    std::string& out_;
    bool replaceLone_;
    Utf8Names names_;
};

}  // namespace korvo::plugin::xml::internal
