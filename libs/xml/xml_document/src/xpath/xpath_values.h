#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

// XPath 1.0's conversions between strings and numbers and its string functions, as the recommendation defines them.
// Characters are those of xml_text.h: a surrogate pair is one. Each takes time linear in its arguments.
namespace korvo::plugin::xml::xpath {

inline constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// XML's white space: space, tab, carriage return, line feed.
bool blank(char16_t c);
// An ASCII digit, as XPath's numbers are written.
bool digit(char16_t c);

// number() of a string: white space, an optional minus, digits with an optional point (or a point and digits),
// white space; NaN for anything else. Rounded correctly however many digits there are.
double numberOf(std::u16string_view text);
// string() of a number: NaN, Infinity, -Infinity, an integer without point or leading zeros, or the shortest
// decimal that reads back as the number, without exponent.
std::u16string stringOf(double number);
// round(): the nearest integer, a tie to the larger; -0 for -0.5 up to 0.
double roundOf(double number);

// Where the pattern first occurs in the text; npos when it does not. The empty pattern occurs at 0.
std::size_t find(std::u16string_view text, std::u16string_view pattern);
// substring(): the characters at positions (from 1) at or after round(start) and before round(start) + round(length).
std::u16string substring(std::u16string_view text, double start, double length);
std::u16string normalizeSpace(std::u16string_view text);
std::u16string translate(std::u16string_view text, std::u16string_view from, std::u16string_view to);
// Whether a language tag is the language or a sublanguage of it ("en-US" is "en"), letter case aside.
bool sameLanguage(std::u16string_view tag, std::u16string_view language);

}  // namespace korvo::plugin::xml::xpath
