#pragma once

#include <boost/utility/string_view.hpp>

#include <string>
#include <vector>

// DER (X.690) values assembled by hand, without OpenSSL: each builder returns the whole TLV (tag, length, content)
// as bytes, except toAsnLength, which returns the length octets alone.
namespace korvo::plugin::asn {

// Short form below 128, otherwise 0x80 plus the count of big-endian bytes, then those bytes.
std::vector<unsigned char> toAsnLength(unsigned long length);
std::string toAsnUtf8String(boost::string_view bytes);
// Widens byte by byte (0x00 before each byte): the exact UTF-16BE form of ASCII text only.
std::string toAsnBmpString(boost::string_view bytes);
// The encoded elements concatenated in their order.
std::string toAsnSequence(const std::vector<std::string>& elements);
// 0 unused bits, then the bytes.
std::string toAsnBitString(boost::string_view bytes);
// Arcs read as std::stoi reads them (leading blanks skipped, trailing characters ignored); an arc that is not a
// number throws std::invalid_argument, one beyond int std::out_of_range; fewer than two arcs, a negative arc or a
// pair of first arcs that X.660 does not allow throws std::invalid_argument.
std::string toAsnObjectIdentifier(boost::string_view dottedOid);
// Minimal two's-complement content.
std::string toAsnInteger(int value);

}  // namespace korvo::plugin::asn
