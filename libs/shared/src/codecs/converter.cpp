/*
 * Converts text between UTF-8, CP1251, wide strings, UTF-16LE bytes and Qt strings. Most
 * conversions without Qt visit one code point at a time and, for input that is ill-formed or has
 * no counterpart, throw an `ApplicationException` whose text names the place or the character.
 * `is_utf8` and `try_utf8_to_cp1251` report such input in their result, and the two Boost.Locale
 * conversions skip it. A wide string holds one code point per element, which the code relies on
 * throughout. Text going to or from a Qt string ends at its first NUL, except in `qs_to_utf16`.
 */
#include "shared/converter.h"

#include "process/exception.h"
#include "shared/cp1251.h"

#include <boost/assert/source_location.hpp>
#include <boost/locale/encoding_errors.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <QTextCodec>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace korvo::plugin::converter {

namespace {

namespace conv = boost::locale::conv;
using exception::ApplicationErrors;
using exception::ApplicationException;

// Pads to four digits and grows when needed: U+0416, U+1F600.
std::string codePoint(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(value));
    return text;
}

std::string byteText(unsigned char value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

// The detail goes in both as the value and as the message, and `where` keeps the place of the
// failed check rather than this helper.
[[noreturn]] void unconvertible(const std::string& detail, const boost::source_location& where) {
    ApplicationException e(ApplicationErrors::unsupportedConversion);
    exception::setValue(e, detail);
    boost::throw_exception(e << exception::Message_(detail), where);
}

// The range 0xD800 to 0xDFFF is reserved for the halves of UTF-16 pairs.
bool isCodePoint(std::uint32_t value) {
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// Decodes well-formed UTF-8 (no overlong forms, surrogates or values above 0x10FFFF), one code point at a time;
// the offset of the first ill-formed sequence, or npos when there is none.
template <typename Visit>
std::size_t decodeUtf8(boost::string_view text, Visit&& visit) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        std::size_t length = 1;
        std::uint32_t value = lead;
        std::uint32_t minimum = 0;
        // C0 and C1 are left out since they could begin nothing but overlong forms. They end up
        // with length 0, as do stray continuation bytes and leads above F4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        } else if (lead >= 0x80) {
            length = 0;
        }
        for (std::size_t k = 1; length != 0 && k < length; ++k) {
            // The bound is tested before the byte is read, so a text that ends inside a character
            // counts as ill-formed.
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
                length = 0;
            } else {
                // D0 96 becomes (0x10 << 6) | 0x16 = 0x416.
                value = (value << 6) | (s[i + k] & 0x3F);
            }
        }
        // `minimum` catches overlong forms: E0 80 80 yields 0, below 0x800. The result is the
        // offset of the lead byte, not of the byte that broke the sequence.
        if (length == 0 || value < minimum || !isCodePoint(value)) {
            return i;
        }
        // The visitor has already seen the characters before a bad sequence, so what it collected
        // counts only when npos comes back.
        visit(value, i);
        i += length;
    }
    return boost::string_view::npos;
}

template <typename Visit>
void eachUtf8CodePoint(boost::string_view text, Visit&& visit) {
    const std::size_t bad = decodeUtf8(text, std::forward<Visit>(visit));
    if (bad != boost::string_view::npos) {
        unconvertible("ill-formed UTF-8 at byte " + std::to_string(bad), BOOST_CURRENT_LOCATION);
    }
}

// Run before a wide text is converted. Surrogates are refused even in pairs, and a negative
// element becomes a huge value that is refused too.
template <typename Text>
void requireCodePoints(const Text& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto value = static_cast<std::uint32_t>(text[i]);
        if (!isCodePoint(value)) {
            unconvertible("element " + std::to_string(i) + " holds " + codePoint(value) + ", which is no code point",
                          BOOST_CURRENT_LOCATION);
        }
    }
}

// Low byte first; `unit` has to fit in 16 bits.
void appendUnit(std::string& out, std::uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// U+1F600 leaves 0xF600 after the subtraction, which gives the units D83D and DE00. The value must
// be a code point, which callers check beforehand.
void appendUtf16le(std::string& out, std::uint32_t value) {
    if (value < 0x10000) {
        appendUnit(out, value);
    } else {
        value -= 0x10000;
        appendUnit(out, 0xD800 | (value >> 10));
        appendUnit(out, 0xDC00 | (value & 0x3FF));
    }
}

// Decodes UTF-16LE bytes strictly, one code point at a time.
template <typename Visit>
void eachUtf16leCodePoint(boost::string_view bytes, Visit&& visit) {
    // Tested first, because `unit` reads two bytes at a time.
    if (bytes.size() % 2 != 0) {
        unconvertible("UCS-2LE text of odd length " + std::to_string(bytes.size()), BOOST_CURRENT_LOCATION);
    }
    const auto unit = [&bytes](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const std::uint32_t first = unit(i);
        if (first < 0xD800 || first > 0xDFFF) {
            visit(first);
            continue;
        }
        // A pair is a high half followed directly by a low half. A low half in front, a high half
        // at the end and two high halves in a row all fail here.
        const bool paired = first < 0xDC00 && i + 2 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF;
        if (!paired) {
            unconvertible("unpaired surrogate " + codePoint(first) + " at byte " + std::to_string(i),
                          BOOST_CURRENT_LOCATION);
        }
        // Steps to the low half before it is read below; the loop's own step then passes it. D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        i += 2;
        visit(0x10000 + ((first - 0xD800) << 10) + (unit(i) - 0xDC00));
    }
}

// The first character of a well-formed text that CP1251 cannot hold, for the error text.
[[noreturn]] void notInCp1251(boost::wstring_view text, const boost::source_location& where) {
    for (wchar_t c : text) {
        if (cp1251::from_code_point(static_cast<std::uint32_t>(c)) == cp1251::none) {
            unconvertible(codePoint(static_cast<std::uint32_t>(c)) + " has no CP1251 form", where);
        }
    }
    // Reached when this table has a form for all the characters although the caller found one
    // without, as can happen when the Qt codec decided.
    unconvertible("the text has no CP1251 form", where);
}

template <typename Char>
std::basic_string<Char> fromCp1251(boost::string_view text) {
    std::basic_string<Char> result;
    // Exact for wide text; in UTF-8 a Cyrillic letter takes two bytes, so the string may grow.
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t value = cp1251::to_code_point(static_cast<unsigned char>(text[i]));
        if (value == cp1251::none) {
            unconvertible("byte " + byteText(static_cast<unsigned char>(text[i])) + " at " + std::to_string(i) +
                              " has no CP1251 character",
                          BOOST_CURRENT_LOCATION);
        }
        // The width of the character selects the output: byte 0xC6 becomes D0 96 in UTF-8 and the
        // single element 0x416 in a wide string.
        if constexpr (sizeof(Char) == 1) {
            cp1251::append_utf8(result, value);
        } else {
            result += static_cast<Char>(value);
        }
    }
    return result;
}

// The CP1251 form of code points, or none when one of them has none.
template <typename Text>
boost::optional<std::string> toCp1251(const Text& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (const auto c : text) {
        const std::uint32_t byte = cp1251::from_code_point(static_cast<std::uint32_t>(c));
        // None keeps a failure apart from the empty string that an empty text gives.
        if (byte == cp1251::none) {
            return boost::none;
        }
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

// Without a NUL `find` returns npos, and `min` turns that into the full size: "ab\0cd" gives 2,
// "abcd" gives 4.
int lengthBeforeZero(boost::string_view text) {
    return static_cast<int>(std::min(text.find('\0'), text.size()));
}

std::string beforeZero(const QByteArray& bytes) {
    const boost::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return std::string(text.substr(0, static_cast<std::size_t>(lengthBeforeZero(text))));
}

}  // namespace

namespace internal {

// Looked up on the first call and kept. Qt owns the codec, so callers must not delete it.
QTextCodec* cp1251codec() {
    static QTextCodec* const codec = QTextCodec::codecForName(cp1251);
    return codec;
}

QTextCodec* utf8codec() {
    static QTextCodec* const codec = QTextCodec::codecForName(utf8);
    return codec;
}

}  // namespace internal

void append_utf8(std::string& out, std::uint32_t value) {
    cp1251::append_utf8(out, value);
}

// Ill-formed sequences are dropped without an error, here and in `utf16_to_utf8`; the result can
// be shorter than the input suggests.
std::wstring utf8_to_utf16(boost::string_view text) {
    return conv::utf_to_utf<wchar_t>(text.data(), text.data() + text.size(), conv::skip);
}

std::string utf16_to_utf8(boost::wstring_view text) {
    return conv::utf_to_utf<char>(text.data(), text.data() + text.size(), conv::skip);
}

std::string cp1251_to_utf8(boost::string_view text) {
    return fromCp1251<char>(text);
}

std::wstring cp1251_to_utf16(boost::string_view text) {
    return fromCp1251<wchar_t>(text);
}

// Ill-formed UTF-8 fails in the first step with its byte offset, a character without a CP1251 form
// in the second with its code point.
std::string utf8_to_cp1251(boost::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    eachUtf8CodePoint(text, [&wide](std::uint32_t value, std::size_t) { wide += static_cast<wchar_t>(value); });
    return utf16_to_cp1251(wide);
}

bool is_utf8(boost::string_view text) {
    // Every reply is checked before it is sent, and most are ASCII: that part is passed eight bytes at a time, and
    // the decoding starts at the first byte that may begin a longer character.
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    std::size_t ascii = 0;
    for (std::uint64_t word = 0; ascii + sizeof word <= text.size(); ascii += sizeof word) {
        std::memcpy(&word, text.data() + ascii, sizeof word);
        // A set high bit means a byte that is not ASCII. The test does not depend on byte order,
        // since only its presence in the word matters. ASCII bytes belong to no longer character,
        // so decoding from this word on cannot begin inside one.
        if ((word & highBits) != 0) {
            break;
        }
    }
    return decodeUtf8(text.substr(ascii), [](std::uint32_t, std::size_t) {}) == boost::string_view::npos;
}

// None stands for ill-formed UTF-8 and for a character without a CP1251 form alike.
boost::optional<std::string> try_utf8_to_cp1251(boost::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    if (decodeUtf8(text, [&wide](std::uint32_t value, std::size_t) { wide += static_cast<wchar_t>(value); }) !=
        boost::string_view::npos) {
        return boost::none;
    }
    return toCp1251(wide);
}

std::string utf16_to_cp1251(boost::wstring_view text) {
    requireCodePoints(text);
    boost::optional<std::string> bytes = toCp1251(text);
    if (!bytes) {
        // The text is searched for the offending character only after a failure, which keeps the
        // usual path to one conversion.
        notInCp1251(text, BOOST_CURRENT_LOCATION);
    }
    return std::move(*bytes);
}

std::string utf8_to_ucs2le(boost::string_view text) {
    std::string bytes;
    // An upper bound: an ASCII byte becomes two bytes, and longer characters grow by less or not
    // at all.
    bytes.reserve(text.size() * 2);
    eachUtf8CodePoint(text, [&bytes](std::uint32_t value, std::size_t) { appendUtf16le(bytes, value); });
    return bytes;
}

std::string ucs2le_to_utf8(boost::string_view bytes) {
    std::string text;
    // A starting size only, since a two-byte unit can need three bytes in UTF-8.
    text.reserve(bytes.size());
    eachUtf16leCodePoint(bytes, [&text](std::uint32_t value) { append_utf8(text, value); });
    return text;
}

std::string utf16_to_ucs2le(boost::wstring_view text) {
    requireCodePoints(text);
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (wchar_t c : text) {
        appendUtf16le(bytes, static_cast<std::uint32_t>(c));
    }
    return bytes;
}

std::wstring ucs2le_to_utf16(boost::string_view bytes) {
    std::wstring text;
    // Enough in any case, because a surrogate pair becomes a single element.
    text.reserve(bytes.size() / 2);
    eachUtf16leCodePoint(bytes, [&text](std::uint32_t value) { text += static_cast<wchar_t>(value); });
    return text;
}

// Qt's UCS-4 and UTF-8 readers take a leading U+FEFF for a byte-order mark and drop it: the text would lose its
// first character. The wide text is turned into UTF-16 units here, and a UTF-8 text gets its first character back.
QString utf16_to_qs(boost::wstring_view text) {
    const std::size_t length = std::min(text.find(L'\0'), text.size());
    static_assert(sizeof(wchar_t) == sizeof(uint), "wide characters hold one code point each");
    QString result;
    // The limit keeps the cast to `int` in range; longer text still grows by appending.
    result.reserve(static_cast<int>(std::min<std::size_t>(length, INT_MAX / 2)));
    for (std::size_t i = 0; i < length; ++i) {
        const auto value = static_cast<uint>(text[i]);
        // Values beyond Unicode become U+FFFD instead of an error, and a lone surrogate passes
        // through the last branch unchanged.
        if (value > 0x10FFFF) {
            result.append(QChar(QChar::ReplacementCharacter));
        } else if (QChar::requiresSurrogates(value)) {
            result.append(QChar(QChar::highSurrogate(value)));
            result.append(QChar(QChar::lowSurrogate(value)));
        } else {
            result.append(QChar(static_cast<ushort>(value)));
        }
    }
    return result;
}

QString utf8_to_qs(boost::string_view text) {
    QString result = internal::utf8codec()->toUnicode(text.data(), lengthBeforeZero(text));
    // The mark is three bytes without a NUL, so it lies wholly inside the part that was converted.
    if (text.starts_with("\xEF\xBB\xBF")) {
        result.prepend(QChar(QChar::ByteOrderMark));
    }
    return result;
}

QString cp1251_to_qs(boost::string_view text) {
    return internal::cp1251codec()->toUnicode(text.data(), lengthBeforeZero(text));
}

// Surrogate pairs are joined into one element, and NULs are kept along with the text after them.
std::wstring qs_to_utf16(const QString& text) {
    const QVector<uint> codePoints = text.toUcs4();
    return std::wstring(codePoints.begin(), codePoints.end());
}

std::string qs_to_utf8(const QString& text) {
    return beforeZero(internal::utf8codec()->fromUnicode(text));
}

std::string qs_to_cp1251(const QString& text) {
    QTextCodec::ConverterState state;
    // The state makes the codec count the characters it could not convert; without it they would
    // be replaced silently. The whole text is converted before the cut, so a character behind a
    // NUL can still make the call fail.
    const QByteArray bytes = internal::cp1251codec()->fromUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars > 0) {
        notInCp1251(qs_to_utf16(text), BOOST_CURRENT_LOCATION);
    }
    return beforeZero(bytes);
}

}  // namespace korvo::plugin::converter
