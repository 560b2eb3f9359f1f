#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

// Strings between the wide interface of the library and the DOM's UTF-16. A wide character above U+FFFF becomes its
// surrogate pair, any other one UTF-16 unit (a surrogate unit stays itself, so that what fromXml gave comes back the
// same); one beyond Unicode becomes U+FFFD. A UTF-16 unit becomes one wide character: characters above U+FFFF are
// passed on the wide side as their two surrogate units.
namespace korvo::plugin::xml::internal {

inline void appendXml(std::u16string& to, wchar_t c) {
    const auto value = static_cast<std::uint32_t>(c);
    if (value <= 0xFFFF) {
        to.push_back(static_cast<char16_t>(value));
    } else if (value <= 0x10FFFF) {
        to.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
        to.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
        to.push_back(u'\uFFFD');
    }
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

// The text of a DOM string; a DOM that has none (no prefix, no namespace) is an error of the caller's expectation.
inline std::wstring fromXml(const XMLCh* text) {
    if (text == nullptr) {
        throw std::logic_error("the DOM has no string here");
    }
    std::wstring result;
    for (; *text != 0; ++text) {
        result.push_back(static_cast<wchar_t>(*text));
    }
    return result;
}

inline std::wstring fromXml(const XMLCh* text, std::size_t length) {
    std::wstring result;
    result.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        result.push_back(static_cast<wchar_t>(text[i]));
    }
    return result;
}

// prefix + ":" + local name
inline std::u16string buildQualifiedName(const wchar_t* localName, const wchar_t* prefix) {
    return toXml(prefix) + u":" + toXml(localName);
}

}  // namespace korvo::plugin::xml::internal
