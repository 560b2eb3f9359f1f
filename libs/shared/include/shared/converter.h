#pragma once

#include "shared/converter_time.h"

#include <boost/optional.hpp>
#include <boost/utility/string_view.hpp>

#include <QString>

class QTextCodec;

#include <cstdint>
#include <string>

// Conversions between UTF-8, wide (one code point per element), CP1251 and UCS-2LE (UTF-16LE without a byte-order
// mark) strings and QString.
namespace korvo::plugin::converter {

namespace internal {
// Qt names of the codecs behind the QString conversions.
inline constexpr const char* cp1251 = "CP1251";
inline constexpr const char* utf8 = "UTF8";
// The codecs themselves, looked up once on first use and kept until the process ends.
QTextCodec* cp1251codec();
QTextCodec* utf8codec();
}  // namespace internal

// Whether the text is well-formed UTF-8: no overlong form, surrogate, value above 0x10FFFF or cut sequence.
bool is_utf8(boost::string_view text);
// Appends the UTF-8 form of one code point (below 0x110000; a surrogate is written as its three bytes).
void append_utf8(std::string& out, std::uint32_t codePoint);

// UTF-8 and wide: ill-formed sequences, surrogates and values above 0x10FFFF are dropped.
std::wstring utf8_to_utf16(boost::string_view text);
std::string utf16_to_utf8(boost::wstring_view text);

// CP1251 and UCS-2LE round-trip every character they can hold. A character that the target cannot hold, a byte
// that CP1251 leaves unassigned (0x98), ill-formed UTF-8, an odd UCS-2LE length, an unpaired surrogate or a wide
// element that is no code point fails with exception::ApplicationException 20010 (unsupportedConversion), whose
// attached text names the character and where it is.
std::string cp1251_to_utf8(boost::string_view text);
std::wstring cp1251_to_utf16(boost::string_view text);
std::string utf8_to_cp1251(boost::string_view text);
std::string utf16_to_cp1251(boost::wstring_view text);
// The CP1251 form of UTF-8 text, or none when it has none; unlike the forms above it raises nothing and so leaves the
// last-error record alone, for checks that only ask.
boost::optional<std::string> try_utf8_to_cp1251(boost::string_view text);
std::string utf8_to_ucs2le(boost::string_view text);
std::string ucs2le_to_utf8(boost::string_view bytes);
std::string utf16_to_ucs2le(boost::wstring_view text);
std::wstring ucs2le_to_utf16(boost::string_view bytes);

// QString from a view: the text ends at the first zero element or at the end of the view.
QString utf16_to_qs(boost::wstring_view text);
QString utf8_to_qs(boost::string_view text);
QString cp1251_to_qs(boost::string_view text);

// QString to other forms: UTF-8 and CP1251 results end before their first zero byte.
std::wstring qs_to_utf16(const QString& text);
std::string qs_to_utf8(const QString& text);
// Fails with exception::ApplicationException 20010 when CP1251 cannot hold a character of the text.
std::string qs_to_cp1251(const QString& text);

}  // namespace korvo::plugin::converter
