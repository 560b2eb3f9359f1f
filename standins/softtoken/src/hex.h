/*
 * Converts bytes to lower-case hex text and back. Decoding is strict: it gives the complete bytes
 * or nothing.
 */
#pragma once

#include "records.h"

#include <optional>
#include <string>
#include <string_view>

namespace softtoken {

// Lower-case hex digits of the bytes.
inline std::string toHex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t index = 0; index < size; ++index) {
        // High half first, so the byte 0xAF becomes "af". Masking and shifting keep both indexes
        // within 0 to 15.
        text += digits[data[index] >> 4];
        text += digits[data[index] & 0x0F];
    }
    return text;
}

inline std::string toHex(const Bytes& bytes) {
    return toHex(bytes.data(), bytes.size());
}

// The bytes of an even number of hex digits (either case); nullopt for anything else.
inline std::optional<Bytes> fromHex(std::string_view text) {
    const auto digit = [](char c) -> int {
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
    };
    // Empty text passes this check and yields empty bytes, which is not the same as nullopt.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t index = 0; index < text.size(); index += 2) {
        const int high = digit(text[index]);
        const int low = digit(text[index + 1]);
        // One bad digit discards the bytes decoded so far. The test must precede the sum, where a
        // -1 would turn into a wrong byte.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

}  // namespace softtoken
