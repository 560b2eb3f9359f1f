#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <stdexcept>
#include <string>

// Strings between the wide interface of the library and the DOM's UTF-16, unit by unit: a wide character becomes
// one UTF-16 unit holding its low 16 bits, a UTF-16 unit one wide character. Characters above U+FFFF are passed on
// the wide side as their two surrogate units.
namespace korvo::plugin::xml::internal {

inline std::u16string toXml(const wchar_t* text) {
    std::u16string result;
    for (; text != nullptr && *text != 0; ++text) {
        result.push_back(static_cast<char16_t>(static_cast<unsigned long>(*text) & 0xFFFF));
    }
    return result;
}

inline std::u16string toXml(const std::wstring& text) {
    std::u16string result;
    result.reserve(text.size());
    for (const wchar_t c : text) {
        result.push_back(static_cast<char16_t>(static_cast<unsigned long>(c) & 0xFFFF));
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
