#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class Attributes;
XERCES_CPP_NAMESPACE_END

// Exclusive canonical XML (without comments and without an inclusive prefix list) made from a document as the parser
// reads it, never from a DOM: the form libxml2 writes (`xmllint --exc-c14n` on the document without its comments).
namespace korvo::plugin::xml::internal {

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
};

// What the canonical form is made of, in document order. Comments never come.
class CanonicalHandler {
public:
    virtual ~CanonicalHandler();
    virtual void startTag(const CanonicalTag& tag) = 0;
    virtual void endTag(std::u16string_view qname, bool root) = 0;
    virtual void text(const XMLCh* text, std::size_t length) = 0;
    virtual void instruction(const XMLCh* target, const XMLCh* data, Position position) = 0;
};

// Decides for each start tag which namespace declarations exclusive canonical XML renders (those its element and
// attributes visibly use whose binding differs from the one the output around them renders; the "xml" prefix
// never) and in which order it writes them and the attributes, and hands the document on to the handler.
class StreamedCanonicalizer {
public:
    explicit StreamedCanonicalizer(CanonicalHandler& handler);

    // SAX2 names and attributes (namespace declarations among them or not: they are left out either way).
    void startElement(const XMLCh* uri, const XMLCh* qname, const xercesc::Attributes& attributes);
    void endElement(const XMLCh* qname);
    void characters(const XMLCh* text, std::size_t length);
    void processingInstruction(const XMLCh* target, const XMLCh* data);

    // Whether the document element has ended (what follows it is outside).
    bool afterRoot() const { return depth_ == 0 && started_; }
    std::size_t depth() const { return depth_; }

private:
    struct Binding {
        std::u16string prefix;
        std::u16string uri;
    };

    // The URI the output renders for the prefix where the next start tag stands; none when it renders none.
    std::optional<std::u16string_view> rendered(std::u16string_view prefix) const;
    void use(std::u16string_view prefix, std::u16string_view uri);

    CanonicalHandler& handler_;
    std::vector<Binding> bindings_;
    std::vector<std::size_t> levels_;
    CanonicalTag tag_;
    std::size_t depth_ = 0;
    bool started_ = false;
};

// Compares by Unicode code point, the order of the UTF-8 bytes that libxml2 compares: UTF-16 units differ from it
// where a surrogate pair meets a unit above U+D7FF.
bool codePointLess(std::u16string_view a, std::u16string_view b);

// Appends UTF-8 text with the escapes of Canonical XML: in text "&", "<", ">" and carriage return; in attribute
// values "&", "<", '"', tab, line feed and carriage return. Xerces' serialiser escapes exactly these too.
void appendEscaped(std::string& out, const XMLCh* text, std::size_t length, bool attribute);
// The escape of one UTF-16 unit there; none for a unit written as it is.
const char* canonicalEscape(char16_t unit, bool attribute);
void appendUtf8(std::string& out, std::u16string_view text);

// The UTF-8 of names, each converted once while it keeps coming back: a document repeats a few names of elements
// and attributes at every tag.
class Utf8Names {
public:
    void append(std::string& out, std::u16string_view name);

private:
    struct Entry {
        std::u16string name;
        std::string utf8;
    };
    std::vector<Entry> entries_;
    std::size_t next_ = 0;  // the entry a new name replaces once all are taken
};

// Renders the canonical bytes (UTF-8) into `out`, appending; the owner drains it as it likes.
class CanonicalBytes : public CanonicalHandler {
public:
    explicit CanonicalBytes(std::string& out) : out_(out) {}

    void startTag(const CanonicalTag& tag) override;
    void endTag(std::u16string_view qname, bool root) override;
    void text(const XMLCh* text, std::size_t length) override;
    void instruction(const XMLCh* target, const XMLCh* data, Position position) override;

private:
    std::string& out_;
    Utf8Names names_;
};

}  // namespace korvo::plugin::xml::internal
