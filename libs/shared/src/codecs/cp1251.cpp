/*
 * Maps single bytes of the cp1251 character set to Unicode code points and back, and turns such
 * text into UTF-8. One table gives the code point of each upper byte; a second one, derived from
 * it at compile time and sorted by code point, serves the way back. Both lookups answer none where
 * there is no counterpart, and callers must test for it before using the result.
 */
#include "shared/cp1251.h"

#include <array>
#include <cstddef>
#include <utility>

namespace korvo::plugin::cp1251 {
namespace {

// Bytes 0x80 .. 0xFF; the lower half is ASCII.
constexpr std::array<std::uint32_t, 128> upperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    none,   0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  //
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  //
};

struct Entry {
    std::uint32_t codePoint;
    std::uint32_t byte;
};

// The upper half ordered by code point, for the way back; built at compile time.
constexpr std::array<Entry, 128> byCodePoint() {
    std::array<Entry, 128> entries{};
    for (std::size_t i = 0; i < upperHalf.size(); ++i) {
        // The index gives the byte: entry 0 stands for 0x80, entry 0x40 for 0xC0.
        Entry entry{upperHalf[i], static_cast<std::uint32_t>(0x80 + i)};
        std::size_t k = i;
        // Insertion step: entries before i are already in order, and the larger ones move up one
        // place to make room.
        for (; k > 0 && entries[k - 1].codePoint > entry.codePoint; --k) {
            entries[k] = entries[k - 1];
        }
        entries[k] = entry;
    }
    return entries;
}

constexpr std::array<Entry, 128> reverse = byCodePoint();

}  // namespace

// Byte 0x98 is the one with no character, so it gives none.
std::uint32_t to_code_point(unsigned char byte) {
    return byte < 0x80 ? byte : upperHalf[byte - 0x80];
}

std::uint32_t from_code_point(std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        return codePoint;
    }
    // Binary search for the first entry not below codePoint. U+0416, for instance, is found with
    // byte 0xC6.
    std::size_t low = 0;
    std::size_t high = reverse.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (reverse[middle].codePoint < codePoint) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // The table also holds the row of byte 0x98, whose code point is none; without the last test,
    // asking for none would return 0x98.
    return low < reverse.size() && reverse[low].codePoint == codePoint && codePoint != none ? reverse[low].byte : none;
}

// Writes one to four bytes by size of the value: U+0416 gives D0 96, U+20AC gives E2 82 AC. The
// value is not checked, so the caller must pass a real code point.
void append_utf8(std::string& out, std::uint32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

std::string to_utf8_skipping(const std::string& text) {
    std::string out;
    // Two bytes for each character suit Cyrillic letters; signs that need three can still make the
    // string grow.
    out.reserve(text.size() * 2);
    for (char c : text) {
        const std::uint32_t value = to_code_point(static_cast<unsigned char>(c));
        if (value != none) {
            append_utf8(out, value);
        }
    }
    return out;
}

}  // namespace korvo::plugin::cp1251
