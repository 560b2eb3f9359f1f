/*
 * Converts text between UTF-8, wide characters and Windows-1251, and handles hex, percent escapes
 * and the splitting of lines and words. Unicode conversions meet in code points: nextUtf8 is the
 * decoder and appendUtf8 the encoder that the public functions share. decodeUtf8 and wideToUtf8
 * give up on the first bad value, while utf8ToWide and utf8ToCp1251 put a replacement in its place
 * and go on. Control lines are split into words before values are decoded, so an escaped blank
 * stays inside its word.
 */
#include "text.h"

#include <cstring>

namespace capi_standin {
namespace {

// Code points of the bytes 0x80..0xBF of Windows-1251 (0 marks the one unassigned byte, 0x98);
// 0xC0..0xFF are U+0410..U+044F.
constexpr char32_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Bytes from 0xC0 up map by offset: 0xE0 gives 0x0410 + 0x20 = U+0430. The unassigned byte becomes
// U+FFFD.
char32_t cp1251ToCodePoint(unsigned char byte) {
    if (byte < 0x80) {
        return byte;
    }
    if (byte >= 0xC0) {
        return 0x0410 + (byte - 0xC0);
    }
    const char32_t point = kCp1251High[byte - 0x80];
    return point == 0 ? U'\uFFFD' : point;
}

// Returns -1 for a character the code page lacks. Code point 0 is answered by the first branch, so
// the zero that marks the unassigned byte in the table never matches.
int codePointToCp1251(char32_t point) {
    if (point < 0x80) {
        return static_cast<int>(point);
    }
    if (point >= 0x0410 && point <= 0x044F) {
        return static_cast<int>(0xC0 + (point - 0x0410));
    }
    for (int i = 0; i < 64; ++i) {
        if (kCp1251High[i] == point) {
            return 0x80 + i;
        }
    }
    return -1;
}

// Does not check its input: the caller must pass a scalar value, as a surrogate would come out as
// three bytes that nextUtf8 refuses. U+0410 becomes 0xC0 | 0x10 and 0x80 | 0x10, that is D0 90.
void appendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

bool isScalar(char32_t point) {
    return point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
}

// One code point from UTF-8 at `at`, advancing it; nullopt on a malformed sequence (then `at` moves one byte).
std::optional<char32_t> nextUtf8(const std::string& text, std::size_t& at) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // spoil the mask tests and shifts. `at` must lie inside the text, which the callers' loops
    // ensure.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t extra = 0;
    char32_t point = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        // `minimum` is the smallest value that needs this many bytes. It exposes overlong forms:
        // C0 80 decodes to 0, which is below 0x80.
        extra = 1, point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, point = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte without a lead, or a lead of 0xF8 and above.
        ++at;
        return std::nullopt;
    }
    // The sequence needs extra + 1 bytes. With two bytes left and extra = 2 it is cut short, and
    // reading on would pass the end.
    if (text.size() - at <= extra) {
        ++at;
        return std::nullopt;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            // Moving on by one byte only means that a valid character right after a broken lead is
            // still decoded. A three-byte sequence cut to two gives two errors, one for each byte.
            ++at;
            return std::nullopt;
        }
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    if (point < minimum || !isScalar(point)) {
        ++at;
        return std::nullopt;
    }
    at += extra + 1;
    return point;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// `digits` must hold sixteen characters, indexed by the value of each half byte, high half first.
std::string hex(const std::uint8_t* data, std::size_t length, const char* digits) {
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

}  // namespace

// Works without the locale and leaves bytes from 0x80 up alone, so UTF-8 sequences stay intact and
// non-ASCII letters keep their case.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    return asciiLower(a) == asciiLower(b);
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Skipping empty words lets runs of blanks, and blanks at either end, count as one
            // separator.
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // word is gathered.
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

// A word without "=" gives an empty value, just as "key=" does. Only the value is decoded, not the
// key; "a=b=c" gives "a" and "b=c".
std::pair<std::string, std::string> splitWord(const std::string& word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
        return {word, std::string()};
    }
    return {word.substr(0, equals), percentDecode(word.substr(equals + 1))};
}

// Accepts both LF and CRLF endings. Empty lines are kept, but a final line break adds none:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// An incomplete or non-hex escape is kept as it stands, so "%4" and "%zz" come out unchanged.
// Decoded characters are not looked at again: "%2541" gives "%41".
std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string percentEncode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // As a signed char, a byte from 0x80 up would be negative, pass the test below and give a
        // negative index into the digits. Unsigned, such bytes are copied as they are. "a b"
        // becomes "a%20b".
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '%' || c == '=') {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string hexUpper(const std::uint8_t* data, std::size_t length) {
    return hex(data, length, "0123456789ABCDEF");
}

std::string hexLower(const std::uint8_t* data, std::size_t length) {
    return hex(data, length, "0123456789abcdef");
}

// Takes both letter cases. Empty text gives empty bytes, not nullopt.
std::optional<Bytes> fromHex(const std::string& text) {
    // Also keeps text[i + 1] below within the text.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

std::optional<std::u32string> decodeUtf8(const std::string& text) {
    std::u32string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto point = nextUtf8(text, at);
        if (!point) {
            return std::nullopt;
        }
        out += *point;
    }
    return out;
}

std::string encodeUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t point : text) {
        appendUtf8(out, point);
    }
    return out;
}

// Each wchar_t is taken as one whole code point; surrogate pairs are not joined but refused.
std::optional<std::string> wideToUtf8(const wchar_t* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const auto point = static_cast<char32_t>(text[i]);
        if (!isScalar(point)) {
            return std::nullopt;
        }
        appendUtf8(out, point);
    }
    return out;
}

// The text must end with a null character and must not be a null pointer, since wcslen reads it at
// once.
std::optional<std::string> wideToUtf8(const wchar_t* text) {
    return wideToUtf8(text, std::wcslen(text));
}

std::wstring utf8ToWide(const std::string& text) {
    std::wstring out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto point = nextUtf8(text, at);
        // One U+FFFD for each step that fails, so the conversion itself has no failure result.
        out += static_cast<wchar_t>(point ? *point : U'\uFFFD');
    }
    return out;
}

std::string utf8ToCp1251(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto point = nextUtf8(text, at);
        const int byte = point ? codePointToCp1251(*point) : -1;
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

// The unassigned byte becomes U+FFFD, which utf8ToCp1251 turns into "?", so that byte does not
// survive a round trip.
std::string cp1251ToUtf8(const std::string& text) {
    std::string out;
    for (char c : text) {
        appendUtf8(out, cp1251ToCodePoint(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace capi_standin
