#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace capi_standin {

using Bytes = std::vector<std::uint8_t>;

std::string asciiLower(std::string text);
bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b);

// A control line's words, split at blanks; `key=value` words split at their first "=", the value percent-decoded.
std::vector<std::string> splitWords(const std::string& line);
std::pair<std::string, std::string> splitWord(const std::string& word);
std::vector<std::string> splitLines(const std::string& text);
std::string percentDecode(const std::string& text);
// Escapes what a control word cannot carry: blanks, "%", "=" and control characters.
std::string percentEncode(const std::string& text);

std::string hexUpper(const std::uint8_t* data, std::size_t length);
std::string hexLower(const std::uint8_t* data, std::size_t length);
inline std::string hexUpper(const Bytes& bytes) {
    return hexUpper(bytes.data(), bytes.size());
}
inline std::string hexLower(const Bytes& bytes) {
    return hexLower(bytes.data(), bytes.size());
}
std::optional<Bytes> fromHex(const std::string& text);

// Code points of UTF-8 text; nullopt for malformed text (overlong forms, surrogates, beyond U+10FFFF).
std::optional<std::u32string> decodeUtf8(const std::string& text);
std::string encodeUtf8(const std::u32string& text);
// Wide (4-byte) text to UTF-8; nullopt for a surrogate or a value beyond U+10FFFF.
std::optional<std::string> wideToUtf8(const wchar_t* text);
std::optional<std::string> wideToUtf8(const wchar_t* text, std::size_t length);
std::wstring utf8ToWide(const std::string& text);
// UTF-8 to Windows-1251; characters it lacks become "?". Malformed UTF-8 bytes become "?" too.
std::string utf8ToCp1251(const std::string& text);
std::string cp1251ToUtf8(const std::string& text);

}  // namespace capi_standin
