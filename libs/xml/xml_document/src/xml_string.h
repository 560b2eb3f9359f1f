#pragma once

#include "xml_document/xml_text.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

// Strings between the wide interface of the library and the DOM's UTF-16: a wide character is a character (as the
// UTF-8 of requests converts to), so one above U+FFFF travels in the DOM as its surrogate pair and comes back as one
// wide character. A lone surrogate unit stays itself both ways; a wide value beyond Unicode becomes U+FFFD.
namespace korvo::plugin::xml::internal {

inline void appendXml(std::u16string& to, wchar_t c) {
    const auto value = static_cast<std::uint32_t>(c);
    appendCharacter(to, value <= 0x10FFFF ? static_cast<char32_t>(value) : U'\uFFFD');
}

inline std::u16string toXml(const wchar_t* text) {
    std::u16string result;
    for (; text != nullptr && *text != 0; ++text) {
        appendXml(result, *text);
    }
    return result;
}

inline std::u16string toXml(const std::wstring& text) {
    std::u16string result;
    result.reserve(text.size());
    for (const wchar_t c : text) {
        appendXml(result, c);
    }
    return result;
}

// The characters of length UTF-16 units: a surrogate pair is one wide character, any other unit itself.
inline std::wstring fromXml(const XMLCh* text, std::size_t length) {
    std::wstring result;
    result.reserve(length);
    const std::u16string_view units(text, length);
    for (std::size_t at = 0, width = 0; at < length; at += width) {
        result.push_back(static_cast<wchar_t>(characterAt(units, at, width)));
    }
    return result;
}

// The text of a DOM string; a DOM that has none (no prefix, no namespace) is an error of the caller's expectation.
inline std::wstring fromXml(const XMLCh* text) {
    if (text == nullptr) {
        throw std::logic_error("the DOM has no string here");
    }
    return fromXml(text, std::char_traits<char16_t>::length(text));
}

// prefix + ":" + local name
inline std::u16string buildQualifiedName(const wchar_t* localName, const wchar_t* prefix) {
    return toXml(prefix) + u":" + toXml(localName);
}

}  // namespace korvo::plugin::xml::internal
