#pragma once

#include "canonical/canonical_text.h"

#include "xml_document/xml_document.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The written form: the document that signing writes, which is its exclusive canonical form parsed again and written
// by Xerces-C's serialiser (XmlDocument::content without pretty printing). These are its bytes, made from the
// canonical form as it is made, so that no DOM of the document is ever built.
namespace korvo::plugin::xml::internal {

// Text in one of the output encodings, with the serialiser's escapes: characters the encoding lacks become
// character references in text and attribute values; in a name or an instruction they are an error.
class OutputEncoding {
public:
    enum class Kind { name, text, attribute, instruction };

    explicit OutputEncoding(XmlDocument::Encoding encoding);

    // Appends the encoded text; XmlException 31008 for a name or instruction the encoding cannot hold.
    void append(std::string& out, const XMLCh* text, std::size_t length, Kind kind) const;
    void append(std::string& out, std::u16string_view text, Kind kind) const {
        append(out, text.data(), text.size(), kind);
    }
    // ` xmlns[:prefix]="uri"`: the few declarations a document makes may come back at many start tags.
    void appendDeclaration(std::string& out, std::u16string_view prefix, std::u16string_view uri) const;
    // The end tag of an element of that name.
    void appendEndTag(std::string& out, std::u16string_view qname) const;
    // ASCII markup ("<", "=\"", ...); a few bytes a byte at a time, cheaper than a copy of their length.
    void markup(std::string& out, std::string_view ascii) const {
        if (encoding_ == XmlDocument::Encoding::Utf16) {
            wideMarkup(out, ascii);
        } else if (ascii.size() <= 2) {
            for (const char c : ascii) {
                out += c;
            }
        } else {
            out.append(ascii.data(), ascii.size());
        }
    }

    XmlDocument::Encoding encoding() const { return encoding_; }

private:
    static void wideMarkup(std::string& out, std::string_view ascii);

    XmlDocument::Encoding encoding_;
    mutable Utf8Names names_;
    mutable Utf8Names endTags_{false, "</", ">"};
    // The UTF-8 of declarations, each in one place chosen by its namespace name's length and end, as Utf8Names keeps
    // names.
    struct Declaration {
        std::u16string prefix;
        std::u16string uri;
        std::string utf8;
        bool made = false;
    };
    mutable std::array<Declaration, 16> declarations_;
    // Windows-1251: the byte of each UTF-16 unit the code page holds, 0 for the others (only NUL maps to 0).
    std::vector<unsigned char> bytes_;
};

// Writes the written form of the canonical document it is handed: the XML declaration naming the encoding
// (standalone="no"), no line breaks outside the document element, attributes in the serialiser's order, an element
// without content as an empty-element tag, the serialiser's escapes. Bytes go to `out` as they are made; the
// document element's end tag and what follows it go to `tail` instead, so that a signature can still be placed
// inside it.
class WrittenForm : public CanonicalHandler {
public:
    WrittenForm(XmlDocument::Encoding encoding, std::string& out, std::string& tail);

    void startTag(const CanonicalTag& tag) override;
    void endTag(std::u16string_view qname, bool root) override;
    void text(const XMLCh* text, std::size_t length) override;
    void instruction(const XMLCh* target, const XMLCh* data, Position position) override;
    // Text already escaped in UTF-8, as the canonical form has it: the same bytes when the output is UTF-8.
    void escapedText(std::string_view utf8);
    // Ends the start tag just written: its element receives a signature, so it is never an empty-element tag.
    void holdOpen() { closeStartTag(); }
    // The bytes written so far, the document element's end and what follows it not counted.
    std::size_t size() const { return out_.size(); }

    const OutputEncoding& encoding() const { return encoding_; }

private:
    // A start tag waits for what follows: its end tag at once makes it an empty-element tag.
    void closeStartTag();
    // Writes the declaration unless the start tag has one for the prefix already.
    void declare(std::u16string_view prefix, std::u16string_view uri);
    static bool inCanonicalOrder(const CanonicalTag& tag);
    void writeAttribute(const CanonicalTag::Attribute& attribute);
    // The namespace the serialiser takes the prefix to stand for; empty for none.
    std::u16string_view inScope(std::u16string_view prefix) const;

    // The namespaces the written declarations bind, innermost last: the first `bound_` of `scope_`, whose other
    // entries keep their strings for the next declarations.
    struct Binding {
        std::u16string prefix;
        std::u16string uri;
    };
    // The attributes of one start tag in the order the DOM keeps them: declarations named "xmlns[:prefix]".
    struct Named {
        std::u16string_view name;
        std::size_t index;
        bool declaration;
    };

    OutputEncoding encoding_;
    std::string& out_;
    std::string& tail_;
    bool open_ = false;
    std::vector<Binding> scope_;
    std::size_t bound_ = 0;
    std::vector<std::size_t> levels_;
    std::vector<std::u16string_view> declared_;
    std::vector<Named> order_;
    std::vector<std::u16string> declarationNames_;
};

}  // namespace korvo::plugin::xml::internal
