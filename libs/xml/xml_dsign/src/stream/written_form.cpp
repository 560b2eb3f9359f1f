/*
 * Encodes names, text and markup for one output encoding and, on top of that, turns a sequence of
 * start tag, text, instruction and end tag calls into document bytes. A start tag is left without
 * its closing bracket until the next call shows whether the element has content, so each call that
 * writes content first goes through closeStartTag. Namespace bindings form a stack: startTag
 * records its height before declaring anything and endTag cuts back to it, which requires the two
 * calls to be strictly paired. Encoded declarations and end tags are cached for UTF-8 only; other
 * encodings build them anew each time.
 */
#include "stream/written_form.h"

#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/encodings.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

#include <algorithm>
#include <memory>

namespace korvo::plugin::xml::internal {
namespace {

using Kind = OutputEncoding::Kind;

// Thrown under the function name that XmlDocument::content, the parsed road's serialiser, throws under, so that the
// failure is logged alike on both roads (file and line differ). No test and no peer reads the name.
[[noreturn]] void unwritable() {
    boost::throw_exception(exception::XmlException(make_error_code(XmlError::DomSerializationError)),
                           boost::source_location(__FILE__, __LINE__, "content<std::__cxx11::basic_string<char> >"));
}

// Null means the unit has no escape. Names and instructions get null for every unit, so a markup
// character in them is written as it stands.
const char* escapeOf(char16_t unit, Kind kind) {
    return kind == Kind::text || kind == Kind::attribute ? canonicalEscape(unit, kind == Kind::attribute) : nullptr;
}

// The code page's byte of every UTF-16 unit, as the serialiser's transcoder has it.
std::vector<unsigned char> windows1251Bytes() {
    xercesc::XMLTransService::Codes code = xercesc::XMLTransService::Ok;
    const std::unique_ptr<xercesc::XMLTranscoder> transcoder(
        xercesc::XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
            getEncoding(XmlDocument::Encoding::Windows1251).c_str(), code, 16));
    if (!transcoder) {
        unwritable();
    }
    // Indexed directly by UTF-16 unit, hence 65536 entries. Zero marks a unit without a byte;
    // surrogates keep it because half a pair is not a character.
    std::vector<unsigned char> bytes(0x10000, 0);
    for (unsigned int unit = 1; unit < 0x10000; ++unit) {
        if (isSurrogate(static_cast<char16_t>(unit))) {
            continue;
        }
        if (!transcoder->canTranscodeTo(unit)) {
            continue;
        }
        const XMLCh source[] = {static_cast<XMLCh>(unit), 0};
        XMLByte target[8] = {};
        XMLSize_t eaten = 0;
        // Only a result of exactly one non-zero byte is stored, since zero already means "not in
        // the code page".
        if (transcoder->transcodeTo(source, 1, target, sizeof target, eaten, xercesc::XMLTranscoder::UnRep_Throw) ==
                1 &&
            target[0] != 0) {
            bytes[unit] = target[0];
        }
    }
    return bytes;
}

// Low byte first: U+0416 becomes the bytes 16 04.
void appendUtf16(std::string& out, char16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

std::u16string nodeName(std::u16string_view prefix) {
    return prefix.empty() ? std::u16string(u"xmlns") : u"xmlns:" + std::u16string(prefix);
}

}  // namespace

OutputEncoding::OutputEncoding(XmlDocument::Encoding encoding) : encoding_(encoding) {
    if (encoding_ == XmlDocument::Encoding::Windows1251) {
        // The table takes tens of thousands of transcoder calls, so it is built once per process,
        // on first use; each Windows-1251 object then takes a copy.
        static const std::vector<unsigned char> table = windows1251Bytes();
        bytes_ = table;
    }
}

void OutputEncoding::wideMarkup(std::string& out, std::string_view ascii) {
    for (const char c : ascii) {
        appendUtf16(out, static_cast<char16_t>(c));
    }
}

void OutputEncoding::append(std::string& out, const XMLCh* text, std::size_t length, Kind kind) const {
    if (encoding_ == XmlDocument::Encoding::Utf8) {
        // The canonical form's UTF-8 with the same escapes; names and instructions have none.
        if (kind == Kind::text || kind == Kind::attribute) {
            appendEscaped(out, text, length, kind == Kind::attribute);
        } else if (kind == Kind::name) {
            names_.append(out, std::u16string_view(text, length));
        } else {
            appendUtf8(out, std::u16string_view(text, length));
        }
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (const char* escape = escapeOf(unit, kind)) {
            markup(out, escape);
            continue;
        }
        if (encoding_ == XmlDocument::Encoding::Utf16) {
            appendUtf16(out, unit);
            continue;
        }
        // UTF-8 and UTF-16 have been dealt with above, so this lookup is reached only with the
        // table that the constructor filled for Windows-1251.
        if (bytes_[unit] != 0) {
            out += static_cast<char>(bytes_[unit]);
            continue;
        }
        if (kind == Kind::name || kind == Kind::instruction) {
            unwritable();
        }
        // A character beyond the BMP is one reference to its code point, never one per surrogate.
        char32_t point = unit;
        // For U+1F600 the units are D83D DE00: both give one reference to 1F600, and the extra
        // step over the second unit keeps it from being written again.
        if (pairAt(text, length, i)) {
            point = codePointOf(unit, text[i + 1]);
            ++i;
        }
        appendCharacterReference(out, point);
    }
}

void OutputEncoding::appendDeclaration(std::string& out, std::u16string_view prefix, std::u16string_view uri) const {
    const auto write = [&](std::string& into) {
        markup(into, prefix.empty() ? " xmlns" : " xmlns:");
        append(into, prefix, Kind::name);
        markup(into, "=\"");
        append(into, uri, Kind::attribute);
        markup(into, "\"");
    };
    if (encoding_ != XmlDocument::Encoding::Utf8) {
        write(out);
        return;
    }
    // An empty namespace name has no last unit to read, so it gets place 0. Otherwise "urn:a"
    // gives (5 * 31 + 97) % 16 = 12. Names that share a place merely replace each other, because
    // the prefix and the name are compared in full before reuse.
    Declaration& declaration = declarations_[uri.empty() ? 0 : (uri.size() * 31 + uri.back()) % declarations_.size()];
    // Without the made flag an untouched place, whose strings are empty, would match the
    // declaration xmlns="" and nothing would be written for it.
    if (!declaration.made || !sameUnits(declaration.prefix, prefix) || !sameUnits(declaration.uri, uri)) {
        declaration.prefix.assign(prefix);
        declaration.uri.assign(uri);
        declaration.utf8.clear();
        write(declaration.utf8);
        declaration.made = true;
    }
    out.append(declaration.utf8);
}

void OutputEncoding::appendEndTag(std::string& out, std::u16string_view qname) const {
    if (encoding_ == XmlDocument::Encoding::Utf8) {
        endTags_.append(out, qname);
        return;
    }
    markup(out, "</");
    append(out, qname, Kind::name);
    markup(out, ">");
}

WrittenForm::WrittenForm(XmlDocument::Encoding encoding, std::string& out, std::string& tail)
    : encoding_(encoding), out_(out), tail_(tail) {
    const std::u16string name = getEncoding(encoding);
    encoding_.markup(out_, "<?xml version=\"1.0\" encoding=\"");
    encoding_.markup(out_, std::string(name.begin(), name.end()));
    encoding_.markup(out_, "\" standalone=\"no\" ?>");
}

void WrittenForm::closeStartTag() {
    if (open_) {
        encoding_.markup(out_, ">");
        open_ = false;
    }
}

// The prefixes in declared_ are views into the tag being written; startTag clears them before the
// next tag, so they must not be used once that call returns.
void WrittenForm::declare(std::u16string_view prefix, std::u16string_view uri) {
    for (const std::u16string_view done : declared_) {
        if (done == prefix) {
            return;
        }
    }
    encoding_.appendDeclaration(out_, prefix, uri);
    declared_.push_back(prefix);
    // An empty declaration is written but not bound. Under xmlns="a", an element in no namespace
    // gets xmlns="", yet the lookup still finds "a", so its children in no namespace get xmlns=""
    // again.
    if (!uri.empty()) {
        if (bound_ == scope_.size()) {
            scope_.push_back({std::u16string(prefix), std::u16string(uri)});
        } else {
            scope_[bound_].prefix.assign(prefix.data(), prefix.size());
            scope_[bound_].uri.assign(uri.data(), uri.size());
        }
        ++bound_;
    }
}

std::u16string_view WrittenForm::inScope(std::u16string_view prefix) const {
    for (std::size_t at = bound_; at > 0; --at) {
        if (sameUnits(scope_[at - 1].prefix, prefix)) {
            return scope_[at - 1].uri;
        }
    }
    return {};
}

// Most start tags declare nothing and have only plain attributes, already in the DOM's order by name: they need no
// sorting and no prefix looked up.
bool WrittenForm::inCanonicalOrder(const CanonicalTag& tag) {
    if (!tag.declarations.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < tag.attributes.size(); ++i) {
        if (!tag.attributes[i].uri.empty() || (i > 0 && tag.attributes[i].qname < tag.attributes[i - 1].qname)) {
            return false;
        }
    }
    return true;
}

void WrittenForm::writeAttribute(const CanonicalTag::Attribute& attribute) {
    encoding_.markup(out_, " ");
    encoding_.append(out_, attribute.qname, Kind::name);
    encoding_.markup(out_, "=\"");
    encoding_.append(out_, attribute.value, Kind::attribute);
    encoding_.markup(out_, "\"");
}

// The serialiser's namespace fixing: it keeps the declarations it wrote that are not empty (an empty one it takes
// for none and looks further out), declares the element's namespace first when that lookup differs, then writes the
// attributes in the order the DOM keeps them (by node name), declaring an attribute's prefix just before it when
// the lookup differs and leaving out a declaration it already wrote on the element.
void WrittenForm::startTag(const CanonicalTag& tag) {
    closeStartTag();
    encoding_.markup(out_, "<");
    encoding_.append(out_, tag.qname, Kind::name);
    // Taken before the element's first declaration, so that endTag drops exactly the bindings this
    // element adds.
    levels_.push_back(bound_);
    declared_.clear();
    if (!sameUnits(inScope(tag.prefix), tag.uri)) {
        declare(tag.prefix, tag.uri);
    }
    if (inCanonicalOrder(tag)) {
        for (const CanonicalTag::Attribute& attribute : tag.attributes) {
            writeAttribute(attribute);
        }
        open_ = true;
        if (tag.root) {
            closeStartTag();
        }
        return;
    }
    order_.clear();
    // Sized before the loop because order_ holds views into these strings: growing the vector
    // later could move them and leave the views dangling. It never shrinks, so the strings'
    // storage is reused.
    declarationNames_.resize(std::max(declarationNames_.size(), tag.declarations.size()));
    for (std::size_t i = 0; i < tag.declarations.size(); ++i) {
        declarationNames_[i] = nodeName(tag.declarations[i].prefix);
        order_.push_back({declarationNames_[i], i, true});
    }
    for (std::size_t i = 0; i < tag.attributes.size(); ++i) {
        order_.push_back({tag.attributes[i].qname, i, false});
    }
    // Names compare by UTF-16 unit, so "b:y" comes before "xmlns:b". If b is not yet bound to that
    // namespace, its declaration is written just before b:y, and declare skips it when the loop
    // reaches "xmlns:b".
    std::sort(order_.begin(), order_.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
    for (const Named& named : order_) {
        if (named.declaration) {
            declare(tag.declarations[named.index].prefix, tag.declarations[named.index].uri);
            continue;
        }
        const CanonicalTag::Attribute& attribute = tag.attributes[named.index];
        const std::u16string_view prefix = prefixOf(attribute.qname);
        // The xml prefix is bound by definition and needs no declaration. An attribute without a
        // prefix is in no namespace, whatever the default one is.
        if (!prefix.empty() && prefix != u"xml" && !sameUnits(inScope(prefix), attribute.uri)) {
            declare(prefix, attribute.uri);
        }
        writeAttribute(attribute);
    }
    open_ = true;
    if (tag.root) {
        // A signature goes into the document element: it is never empty.
        closeStartTag();
    }
}

void WrittenForm::endTag(std::u16string_view qname, bool root) {
    std::string& out = root ? tail_ : out_;
    bound_ = levels_.back();
    levels_.pop_back();
    // A tag still open had no content and ends in out_. This cannot be the document element, whose
    // start tag is closed at once, so its end tag reaches the tail.
    if (open_) {
        encoding_.markup(out_, "/>");
        open_ = false;
        return;
    }
    encoding_.appendEndTag(out, qname);
}

// Even a call with length 0 closes the start tag, so the element then gets a separate end tag.
void WrittenForm::text(const XMLCh* text, std::size_t length) {
    closeStartTag();
    encoding_.append(out_, text, length, Kind::text);
}

// The bytes bypass the encoder, so the caller may use this only when the output is UTF-8 and the
// escapes are already in place.
void WrittenForm::escapedText(std::string_view utf8) {
    closeStartTag();
    out_.append(utf8.data(), utf8.size());
}

void WrittenForm::instruction(const XMLCh* target, const XMLCh* data, Position position) {
    closeStartTag();
    std::string& out = position == Position::afterRoot ? tail_ : out_;
    encoding_.markup(out, "<?");
    encoding_.append(out, std::u16string_view(target), Kind::instruction);
    // Null and empty data are treated alike: the target is followed directly by the closing mark,
    // without a space.
    if (data != nullptr && *data != 0) {
        encoding_.markup(out, " ");
        encoding_.append(out, std::u16string_view(data), Kind::instruction);
    }
    encoding_.markup(out, "?>");
}

}  // namespace korvo::plugin::xml::internal
