/*
 * Converts between UTF-16 strings and doubles by XPath's rules and carries out its string
 * functions. The functions hold no state and build new strings for their results, so a view passed
 * in has to live only for the call. One helper strips white space both before a number is read and
 * before inner spaces are collapsed, and substring takes its bounds from the rounding function.
 * Where a surrogate pair has to count as one character the code steps with characterAt, which also
 * reports how many units to advance; elsewhere it goes unit by unit.
 */
#include "xpath_values.h"

#include "xml_document/xml_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvo::plugin::xml::xpath {
namespace {

// More significant digits than ever decide how a decimal rounds to a double (767): the rest only says whether it
// lies above the cut, which one more digit keeps.
constexpr std::size_t keptDigits = 800;

using internal::appendCharacter;
using internal::characterAt;

std::u16string_view trimmed(std::u16string_view text) {
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool blank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

double numberOf(std::u16string_view text) {
    text = trimmed(text);
    const bool negative = !text.empty() && text.front() == u'-';
    if (negative) {
        text.remove_prefix(1);
    }
    // The significant digits, and the power of ten of the point before the first of them.
    std::string digits;
    // "12.5" gives the digits 125 and 2, read below as 0.125e2; "0.05" gives 5 and -1, read as
    // 0.5e-1.
    long exponent = 0;
    bool any = false;
    bool point = false;
    bool beyond = false;  // a digit other than 0 past the kept ones
    for (const char16_t c : text) {
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (!digit(c)) {
            return notANumber;
        }
        any = true;
        if (digits.empty() && c == u'0') {
            exponent -= point ? 1 : 0;
            continue;
        }
        if (digits.size() < keptDigits) {
            digits.push_back(static_cast<char>(c));
        } else {
            beyond = beyond || c != u'0';
        }
        // Digits that are no longer kept still count here: before the point each one multiplies
        // the number by ten.
        exponent += point ? 0 : 1;
    }
    // Reached without a digit by "", "-" and ".".
    if (!any) {
        return notANumber;
    }
    if (digits.empty()) {
        return negative ? -0.0 : 0.0;
    }
    if (beyond) {
        digits.push_back('1');
    }
    const std::string scientific = "0." + digits + "e" + std::to_string(exponent);
    double value = 0;
    const auto result = std::from_chars(scientific.data(), scientific.data() + scientific.size(), value);
    // from_chars leaves the value unchanged when the result is out of range, so the exponent's
    // sign has to tell overflow from underflow.
    if (result.ec == std::errc::result_out_of_range) {
        value = exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

std::u16string stringOf(double number) {
    if (std::isnan(number)) {
        return u"NaN";
    }
    if (std::isinf(number)) {
        return number > 0 ? u"Infinity" : u"-Infinity";
    }
    // Catches -0 too, which would otherwise be written with its minus.
    if (number == 0) {
        return u"0";
    }
    // The longest: the smallest subnormal number, some 330 characters.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    return std::u16string(buffer, result.ptr);
}

double roundOf(double number) {
    if (std::isnan(number) || std::isinf(number)) {
        return number;
    }
    // Taking the floor of number + 0.5 would turn 0.49999999999999994 into 1, because the sum
    // itself rounds. Looking at the remainder avoids that: 2.5 gives 3 and -2.5 gives -2.
    double rounded = std::floor(number);
    if (number - rounded >= 0.5) {
        rounded += 1;
    }
    return rounded == 0 && std::signbit(number) ? -0.0 : rounded;
}

std::size_t find(std::u16string_view text, std::u16string_view pattern) {
    if (pattern.empty()) {
        return 0;
    }
    // Knuth, Morris and Pratt: each character of the text is looked at a bounded number of times.
    std::vector<std::size_t> border(pattern.size(), 0);
    // border[i] is the length of the longest proper prefix of the pattern that also ends at i;
    // "abac" gives 0, 0, 1, 0.
    for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k]) {
            k = border[k - 1];
        }
        k += pattern[i] == pattern[k] ? 1 : 0;
        border[i] = k;
    }
    // For "abac" in "ababac" the mismatch at i = 3 drops k from 3 to 1, the "b" then matches, and
    // the search ends at i = 5 with 2.
    for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != pattern[k]) {
            k = border[k - 1];
        }
        k += text[i] == pattern[k] ? 1 : 0;
        if (k == pattern.size()) {
            return i + 1 - k;
        }
    }
    return std::u16string_view::npos;
}

std::u16string substring(std::u16string_view text, double start, double length) {
    // A start of 1.5 and a length of 2.6 give 2 and 5, so positions 2 to 4. NaN in either bound
    // makes the comparisons false and the result empty.
    const double first = roundOf(start);
    const double last = first + roundOf(length);
    std::u16string result;
    double position = 1;
    for (std::size_t at = 0, units = 0; at < text.size(); at += units, position += 1) {
        characterAt(text, at, units);
        if (position >= first && position < last) {
            result.append(text.substr(at, units));
        }
    }
    return result;
}

std::u16string normalizeSpace(std::u16string_view text) {
    std::u16string result;
    bool gap = false;
    for (const char16_t c : trimmed(text)) {
        if (blank(c)) {
            gap = true;
            continue;
        }
        if (gap) {
            result.push_back(u' ');
            gap = false;
        }
        result.push_back(c);
    }
    return result;
}

std::u16string translate(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
    std::vector<char32_t> replacements;
    for (std::size_t at = 0, length = 0; at < to.size(); at += length) {
        replacements.push_back(characterAt(to, at, length));
    }
    // Each character of `from` at its first place; one past `to` is removed.
    std::unordered_map<char32_t, std::size_t> places;
    std::size_t place = 0;
    for (std::size_t at = 0, length = 0; at < from.size(); at += length, ++place) {
        // emplace leaves an earlier entry alone, so the first occurrence of a repeated character
        // decides.
        places.emplace(characterAt(from, at, length), place);
    }
    std::u16string result;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t c = characterAt(text, at, length);
        const auto found = places.find(c);
        if (found == places.end()) {
            appendCharacter(result, c);
        } else if (found->second < replacements.size()) {
            appendCharacter(result, replacements[found->second]);
        }
    }
    return result;
}

bool sameLanguage(std::u16string_view tag, std::u16string_view language) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    // The length is compared first, which keeps the index inside the tag. "eng" is not "en", since
    // a "g" stands where the "-" must be.
    if (tag.size() < language.size() || (tag.size() > language.size() && tag[language.size()] != u'-')) {
        return false;
    }
    for (std::size_t i = 0; i < language.size(); ++i) {
        if (lower(tag[i]) != lower(language[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace korvo::plugin::xml::xpath
