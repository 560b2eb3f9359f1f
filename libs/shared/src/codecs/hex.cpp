/*
 * Turns bytes into hexadecimal text and back, in memory or between streams. Plain encoding gives
 * lower-case digits, the number and separator forms upper-case ones, and decoding takes both.
 */
#include "shared/hex.h"

#include <boost/algorithm/hex.hpp>

#include <iomanip>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace korvo::plugin::hex {

std::string encode(boost::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(text));
    return text;
}

// Two digits at least, more when needed: 10 gives "0A", 4096 gives "1000".
std::string encode(unsigned long number) {
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << number;
    return text.str();
}

std::string encode(boost::string_view bytes, boost::string_view separator, bool reverse) {
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setfill('0');
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            text << separator;
        }
        // Through unsigned char, so that a byte such as 0xAB is not sign-extended and prints as
        // two digits.
        const auto byte = static_cast<unsigned char>(bytes[reverse ? n - 1 - i : i]);
        // setw holds for one output only, so it is set again for each byte.
        text << std::setw(2) << static_cast<unsigned>(byte);
    }
    return text.str();
}

// Boost throws on a character that is not a hex digit and on an odd number of digits.
std::string decode(boost::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 2);
    boost::algorithm::unhex(text.begin(), text.end(), std::back_inserter(bytes));
    return bytes;
}

void decode(boost::string_view text, std::ostream& output) {
    boost::algorithm::unhex(text.begin(), text.end(), std::ostream_iterator<char>(output));
}

// Nothing is skipped, so a line break in the input throws too; bytes decoded before the error are
// already in the output.
void decode(std::istream& input, std::ostream& output) {
    boost::algorithm::unhex(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>(),
                            std::ostream_iterator<char>(output));
}

}  // namespace korvo::plugin::hex
