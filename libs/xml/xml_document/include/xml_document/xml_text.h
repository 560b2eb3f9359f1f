#pragma once

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// The rules of XML text that every reader of XML here shares, streamed or built, in this library and in the
// signatures': which attributes declare namespaces, the two reserved namespaces, Xerces' strings as views, and UTF-16
// surrogates. One home, so that the roads cannot drift apart on a name or a character.
namespace korvo::plugin::xml::internal {

// The namespace of the prefix "xml", which no document declares.
inline constexpr std::u16string_view xmlNamespace = u"http://www.w3.org/XML/1998/namespace";
// The namespace of the namespace declarations as a DOM gives them.
inline constexpr std::u16string_view xmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

// The text of a Xerces string; empty for none.
inline std::u16string_view textOf(const XMLCh* text) {
    return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

// Whether an attribute of that qualified name declares a namespace: "xmlns", or "xmlns:" and a prefix. A plain
// attribute whose name merely starts with "xmlns" ("xmlnsx", "xmlnsСумма") is content, as it is to libxml2.
inline bool declaresNamespace(std::u16string_view qname) {
    return qname == u"xmlns" || (qname.size() > 6 && qname.substr(0, 6) == u"xmlns:");
}

// The prefix that a declaration of that qualified name declares; empty for the default namespace.
inline std::u16string_view declaredPrefix(std::u16string_view qname) {
    return qname.size() > 6 ? qname.substr(6) : std::u16string_view();
}

// Whether the Xerces string begins with `start`, read no further: a long name is never read whole to tell it from a
// short one.
inline bool startsWithText(const XMLCh* text, std::u16string_view start) {
    if (text == nullptr) {
        return start.empty();
    }
    for (const char16_t unit : start) {
        if (*text != unit) {
            return false;
        }
        ++text;
    }
    return true;
}

// Whether the Xerces string is `expected`, read no further than its length.
inline bool isText(const XMLCh* text, std::u16string_view expected) {
    return text != nullptr && startsWithText(text, expected) && text[expected.size()] == 0;
}

// Whether an attribute of a DOM declares a namespace: one in the xmlns namespace, or, made without namespace support
// (setAttribute), one named as declarations are. Sets `*prefix` to the prefix it declares where given. Reads no more
// of another attribute's name or namespace than "xmlns:" and the xmlns namespace hold.
inline bool isNamespaceDeclaration(const xercesc::DOMNode* attribute, std::u16string_view* prefix = nullptr) {
    const XMLCh* uri = attribute->getNamespaceURI();
    const XMLCh* name = attribute->getNodeName();
    const bool declares = uri != nullptr ? isText(uri, xmlnsNamespace)
                                         : isText(name, u"xmlns") || (startsWithText(name, u"xmlns:") && name[6] != 0);
    if (declares && prefix != nullptr) {
        *prefix = declaredPrefix(textOf(name));
    }
    return declares;
}

// UTF-16 surrogates: a lead (D800-DBFF) followed by a trail (DC00-DFFF) stands for one code point above U+FFFF.
constexpr bool isSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}
constexpr bool isLeadSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool isTrailSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
// The C1 controls (U+0080-U+009F): where a windows code page is read, the bytes its table leaves undefined.
constexpr bool isC1Control(char16_t unit) {
    return unit >= 0x80 && unit <= 0x9F;
}
// Whether text[at] and text[at + 1] are a pair.
constexpr bool pairAt(const char16_t* text, std::size_t length, std::size_t at) {
    return isLeadSurrogate(text[at]) && at + 1 < length && isTrailSurrogate(text[at + 1]);
}
constexpr char32_t codePointOf(char16_t lead, char16_t trail) {
    return 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (static_cast<char32_t>(trail) - 0xDC00);
}

// A character of UTF-16 text is a surrogate pair, or any other unit alone (a lone surrogate too): what every length,
// position and conversion of the XML libraries counts. The character at `at`, its length in units in `units`.
constexpr char32_t characterAt(std::u16string_view text, std::size_t at, std::size_t& units) {
    if (pairAt(text.data(), text.size(), at)) {
        units = 2;
        return codePointOf(text[at], text[at + 1]);
    }
    units = 1;
    return text[at];
}

constexpr std::size_t characterCount(std::u16string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0, units = 0; at < text.size(); at += units) {
        characterAt(text, at, units);
        ++count;
    }
    return count;
}

// Appends a character of Unicode: one above U+FFFF as its surrogate pair.
inline void appendCharacter(std::u16string& to, char32_t c) {
    if (c >= 0x10000) {
        to.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        to.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
        to.push_back(static_cast<char16_t>(c));
    }
}

}  // namespace korvo::plugin::xml::internal
