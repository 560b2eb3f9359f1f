/*
 * Converts provider names to UTF-8 and text to CP1251, where a character that cannot be converted
 * becomes '?' instead of failing the whole string.
 */
#include "backend_internal.h"

#include "shared/converter.h"

namespace korvo::plugin::wincrypt::internal {

std::string logName(const crypto::IProvider& provider) {
    return plugin::converter::utf16_to_utf8(provider.name());
}

std::string displayCp1251(boost::wstring_view text) {
    try {
        return plugin::converter::utf16_to_cp1251(text);
    } catch (const std::exception&) {
    }
    // Reached only when the text did not convert as a whole; characters around a bad one survive.
    std::string result;
    for (const wchar_t character : text) {
        try {
            result += plugin::converter::utf16_to_cp1251(boost::wstring_view(&character, 1));
        } catch (const std::exception&) {
            result += '?';
        }
    }
    return result;
}

}  // namespace korvo::plugin::wincrypt::internal
