#pragma once

#include <boost/utility/string_view.hpp>

#include <iosfwd>
#include <string>

// Hexadecimal text for digests, serial numbers and identifiers. Decoding failures are Boost.Algorithm's
// non_hex_input (with the offending character as boost::algorithm::bad_char) and not_enough_input.
namespace korvo::plugin::hex {

// Two lower-case digits per byte, high half first.
std::string encode(boost::string_view bytes);
// Upper-case digits, at least two.
std::string encode(unsigned long number);
// Two upper-case digits per byte with `separator` between bytes, last byte first when `reverse` is set.
std::string encode(boost::string_view bytes, boost::string_view separator, bool reverse);

// Both cases decode; blanks, separators and prefixes are not skipped. Returns nothing unless all of it decoded.
std::string decode(boost::string_view text);
// Writes each byte once both its digits are read; bytes written before a failure stay in the output.
void decode(boost::string_view text, std::ostream& output);
void decode(std::istream& input, std::ostream& output);

}  // namespace korvo::plugin::hex
