/*
 * Stateless text, size and random-byte helpers. The comparison and lowering functions read the
 * global C++ locale on each call, so a change of that locale changes their results. The
 * three-argument split builds on the two-argument one and on split_first_of: the text is cut into
 * pieces first, then each piece into a key and a value. Failure is reported in two ways: makeNonce
 * throws, while enableDiskFreeSpace treats an unreadable volume as having room.
 */
#include "shared/tools.h"

#include "process/exception.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <locale>

namespace korvo::plugin::tools {

namespace fs = boost::filesystem;

namespace {

wchar_t upper(wchar_t c, const std::ctype<wchar_t>& facet) {
    return facet.toupper(c);
}

template <class Char>
std::basic_string<Char> foldedToLower(boost::basic_string_view<Char> text) {
    // Folding maps one character to one character, so the length stays the same; in the narrow
    // version each byte is folded alone.
    std::basic_string<Char> result(text.begin(), text.end());
    std::use_facet<std::ctype<Char>>(std::locale()).tolower(&result[0], &result[0] + result.size());
    return result;
}

boost::wstring_view withoutTrailingZero(boost::wstring_view view) {
    if (!view.empty() && view.back() == L'\0') {
        view.remove_suffix(1);
    }
    return view;
}

}  // namespace

// Swaps the two halves of each byte: 0x4B becomes 0xB4. Applying it twice gives the original text
// back.
std::string invert(boost::string_view text) {
    std::string result(text.size(), '\0');
    std::transform(text.begin(), text.end(), result.begin(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // The shift is done in int, so 0x4B << 4 is 0x4B0; the cast to unsigned char drops the
        // high part.
        return static_cast<char>(static_cast<unsigned char>((byte << 4) | (byte >> 4)));
    });
    return result;
}

// One trailing zero character is dropped from each side first, so text measured with its
// terminator equals the same text without it.
bool iequal(boost::wstring_view a, boost::wstring_view b) {
    a = withoutTrailingZero(a);
    b = withoutTrailingZero(b);
    if (a.size() != b.size()) {
        return false;
    }
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
    return std::equal(a.begin(), a.end(), b.begin(),
                      [&facet](wchar_t x, wchar_t y) { return upper(x, facet) == upper(y, facet); });
}

// Symmetric: the shorter text is looked for in the longer one, whichever argument it is. An empty
// text is contained in every text, even in another empty one.
bool icontains(boost::wstring_view a, boost::wstring_view b) {
    const boost::wstring_view longer = a.size() >= b.size() ? a : b;
    const boost::wstring_view shorter = a.size() >= b.size() ? b : a;
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
    return std::search(longer.begin(), longer.end(), shorter.begin(), shorter.end(),
                       [&facet](wchar_t x, wchar_t y) { return upper(x, facet) == upper(y, facet); }) != longer.end() ||
           shorter.empty();
}

std::string lowered(boost::string_view text) {
    return foldedToLower(text);
}

std::wstring lowered(boost::wstring_view text) {
    return foldedToLower(text);
}

bool check_bounds(std::uint64_t value, std::uint64_t minimum, std::uint64_t maximum) {
    return minimum <= value && value <= maximum;
}

bool enableDiskFreeSpace(const fs::path& path, std::uint64_t bytes) {
    boost::system::error_code ec;
    const fs::space_info info = fs::space(path, ec);
    // When the space can't be read, the largest value stands in, so an unknown volume doesn't
    // block the caller. The comparison is strict: a size exactly equal to the free space is
    // refused.
    const std::uint64_t available = ec ? std::numeric_limits<std::uint64_t>::max() : info.available;
    return bytes < available;
}

// Cuts at the first separator only and drops it: "a=b=c" with "=" gives "a" and "b=c". Without a
// separator the whole text is the first part.
std::pair<std::string, std::string> split_first_of(boost::string_view text, boost::string_view separators) {
    const auto position = text.find_first_of(separators);
    if (separators.empty() || position == boost::string_view::npos) {
        return {std::string(text), std::string()};
    }
    return {std::string(text.substr(0, position)), std::string(text.substr(position + 1))};
}

std::vector<std::string> split(boost::string_view text, boost::string_view separators) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    // Adjacent separators aren't merged, so "a;;b" gives three pieces, the middle one empty. Only
    // leading whitespace is trimmed below; trailing whitespace stays.
    boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(separators));
    const std::locale locale;
    for (auto& piece : pieces) {
        boost::algorithm::trim_left(piece, locale);
    }
    return pieces;
}

std::vector<std::pair<std::string, std::string>> split(boost::string_view text, boost::string_view separators,
                                                       boost::string_view pairSeparators) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& piece : split(text, separators)) {
        auto pair = split_first_of(piece, pairSeparators);
        // A piece without a key is dropped, a key without a value is kept: "k=v;=x;y" gives ("k",
        // "v") and ("y", "").
        if (!pair.first.empty()) {
            pairs.push_back(std::move(pair));
        }
    }
    return pairs;
}

std::string makeNonce(std::uint64_t count) {
    std::string nonce(count, '\0');
    auto* out = reinterpret_cast<unsigned char*>(nonce.data());
    for (std::uint64_t done = 0; done < count;) {
        // RAND_bytes takes an int length, so larger counts are filled in steps of at most INT_MAX
        // bytes.
        const int step = static_cast<int>(std::min<std::uint64_t>(count - done, INT_MAX));
        if (RAND_bytes(out + done, step) != 1) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError));
        }
        done += static_cast<std::uint64_t>(step);
    }
    return nonce;
}

}  // namespace korvo::plugin::tools
