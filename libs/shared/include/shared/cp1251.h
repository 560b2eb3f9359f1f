#pragma once

#include <cstdint>
#include <string>

// The CP1251 (Windows-1251) code page as a table of our own. The C library's converter loads a module for it through
// the dynamic loader on first use and may unload it again, from whichever thread converts; a table keeps conversions
// free of the loader's lock. The table gives the same characters as the C library's for every byte.
namespace korvo::plugin::cp1251 {

// Marks a byte that the code page leaves unassigned (0x98) and a code point that it cannot hold.
inline constexpr std::uint32_t none = 0xFFFFFFFF;

// The code point of a byte, or `none`.
std::uint32_t to_code_point(unsigned char byte);
// The byte of a code point (0 .. 0xFF), or `none`.
std::uint32_t from_code_point(std::uint32_t codePoint);

// Appends the UTF-8 form of one code point (below 0x110000; a surrogate is written as its three bytes).
void append_utf8(std::string& out, std::uint32_t codePoint);
// The UTF-8 form of CP1251 text, unassigned bytes left out.
std::string to_utf8_skipping(const std::string& text);

}  // namespace korvo::plugin::cp1251
