// Code-page and Qt string converters: request texts arrive as UTF-8, provider and file names as CP1251, documents
// to sign as UCS-2LE. A conversion that succeeds must be exact (what is signed or stored is what was sent), so
// every form that converts must convert back to the same text; one that cannot must fail with 20010 and nothing
// else. The same bytes are also read as each of the other forms.
#include "fuzz_support.h"

#include "process/exception.h"
#include "shared/converter.h"
#include "shared/encoding_detector.h"
#include "shared/log_text.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace korvo::plugin;
using namespace korvo::plugin::converter;

// Each wide element is judged as a whole code point, so halves of a surrogate pair are refused
// even side by side: 0xD83D fails, while 0x1F600 as one element passes.
bool isCodePoint(std::uint32_t value) {
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

bool allCodePoints(const std::wstring& text) {
    for (const wchar_t c : text) {
        // Where wchar_t is signed, the cast turns a negative element into a value far above
        // 0x10FFFF, which is refused.
        if (!isCodePoint(static_cast<std::uint32_t>(c))) {
            return false;
        }
    }
    return true;
}

// The conversion's result, or nothing when it failed with 20010; any other failure escapes as a finding.
template <class F>
auto attempt(F&& convert) -> std::optional<decltype(convert())> {
    try {
        return convert();
    } catch (const exception::ApplicationException& e) {
        KORVO_FUZZ_CHECK(e.code().value() == static_cast<int>(exception::ApplicationErrors::unsupportedConversion));
        return std::nullopt;
    }
}

// Without a zero, find() gives npos and the whole text is kept; "ab\0c" gives "ab". The QString
// checks compare with this, as they hold only the part before the first zero to the round trip.
std::string beforeZero(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

void asUtf8(const std::string& text) {
    const bool valid = is_utf8(text);
    // Called outside attempt(), so malformed input must convert without throwing, and still into
    // code points only.
    const std::wstring wide = utf8_to_utf16(text);
    KORVO_FUZZ_CHECK(allCodePoints(wide));
    const std::string back = utf16_to_utf8(wide);
    KORVO_FUZZ_CHECK(is_utf8(back));
    // Holds for malformed input too: whatever the first pass made of it, a second pass changes
    // nothing more.
    KORVO_FUZZ_CHECK(utf8_to_utf16(back) == wide);
    if (valid) {
        KORVO_FUZZ_CHECK(back == text);
    }

    const auto cp1251 = attempt([&] { return utf8_to_cp1251(text); });
    const boost::optional<std::string> tried = try_utf8_to_cp1251(text);
    KORVO_FUZZ_CHECK(tried.has_value() == cp1251.has_value());
    if (cp1251) {
        KORVO_FUZZ_CHECK(*tried == *cp1251);
        // The rule runs one way: valid UTF-8 may have no CP1251 form, but malformed UTF-8 must
        // never get one.
        KORVO_FUZZ_CHECK(valid);
        KORVO_FUZZ_CHECK(cp1251_to_utf8(*cp1251) == text);
    }

    const auto ucs2le = attempt([&] { return utf8_to_ucs2le(text); });
    // Unlike CP1251, this form must hold every valid text, so failure means malformed UTF-8 and
    // nothing else.
    KORVO_FUZZ_CHECK(ucs2le.has_value() == valid);
    if (ucs2le) {
        KORVO_FUZZ_CHECK(ucs2le->size() % 2 == 0);
        KORVO_FUZZ_CHECK(ucs2le_to_utf8(*ucs2le) == text);
        KORVO_FUZZ_CHECK(ucs2le_to_utf16(*ucs2le) == wide);
    }

    const QString qs = utf8_to_qs(text);
    if (valid) {
        KORVO_FUZZ_CHECK(qs_to_utf8(qs) == beforeZero(text));
    }

    const std::string logged = to_log_text(text);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const auto byte = static_cast<unsigned char>(logged[i]);
        KORVO_FUZZ_CHECK(byte >= 0x20 || byte == '\t');
        KORVO_FUZZ_CHECK(byte != 0x7F);
        // C2 80 to C2 9F are the UTF-8 form of the control characters U+0080 to U+009F: C2 85
        // fails here, while C2 A0, a no-break space, passes. The length test comes first so that a
        // final C2 is not read past.
        KORVO_FUZZ_CHECK(byte != 0xC2 || i + 1 == logged.size() || static_cast<unsigned char>(logged[i + 1]) < 0x80 ||
                         static_cast<unsigned char>(logged[i + 1]) > 0x9F);
    }
    if (valid) {
        KORVO_FUZZ_CHECK(is_utf8(logged));
    }
}

void asCp1251(const std::string& bytes) {
    const auto utf8 = attempt([&] { return cp1251_to_utf8(bytes); });
    // 0x98 is the one byte CP1251 gives no character, so the conversion must fail exactly when it
    // is present.
    KORVO_FUZZ_CHECK(utf8.has_value() == (bytes.find('\x98') == std::string::npos));
    if (!utf8) {
        return;
    }
    KORVO_FUZZ_CHECK(is_utf8(*utf8));
    KORVO_FUZZ_CHECK(utf8_to_cp1251(*utf8) == bytes);
    const std::wstring wide = cp1251_to_utf16(bytes);
    KORVO_FUZZ_CHECK(wide == utf8_to_utf16(*utf8));
    KORVO_FUZZ_CHECK(utf16_to_cp1251(wide) == bytes);
    const QString qs = cp1251_to_qs(bytes);
    KORVO_FUZZ_CHECK(qs_to_utf16(qs) == wide.substr(0, wide.find(L'\0')));
    KORVO_FUZZ_CHECK(qs_to_cp1251(qs) == beforeZero(bytes));
}

void asUcs2le(const std::string& bytes) {
    const auto utf8 = attempt([&] { return ucs2le_to_utf8(bytes); });
    const auto wide = attempt([&] { return ucs2le_to_utf16(bytes); });
    // Both readers must refuse the same bytes, which lets the test of utf8 alone guard *wide
    // below.
    KORVO_FUZZ_CHECK(utf8.has_value() == wide.has_value());
    if (!utf8) {
        return;
    }
    KORVO_FUZZ_CHECK(is_utf8(*utf8));
    // An exact way back means odd lengths and lone surrogates must have been refused above, since
    // no valid UTF-8 text converts to them.
    KORVO_FUZZ_CHECK(utf8_to_ucs2le(*utf8) == bytes);
    KORVO_FUZZ_CHECK(utf8_to_utf16(*utf8) == *wide);
    KORVO_FUZZ_CHECK(utf16_to_ucs2le(*wide) == bytes);
}

// The bytes as 32-bit wide elements, as texts reach the converters from the crypto and XML code.
void asWide(const std::string& bytes) {
    // The division drops an incomplete last element: with a four-byte wchar_t, 10 bytes give 2
    // elements and the last 2 bytes are ignored. Fewer than 4 bytes give an empty text, which is
    // still checked.
    std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
    const bool valid = allCodePoints(wide);

    const auto ucs2le = attempt([&] { return utf16_to_ucs2le(wide); });
    KORVO_FUZZ_CHECK(ucs2le.has_value() == valid);
    if (ucs2le) {
        KORVO_FUZZ_CHECK(ucs2le_to_utf16(*ucs2le) == wide);
    }
    const auto cp1251 = attempt([&] { return utf16_to_cp1251(wide); });
    // No check on failure, because a valid code point may simply be missing from CP1251.
    if (cp1251) {
        KORVO_FUZZ_CHECK(valid);
        KORVO_FUZZ_CHECK(cp1251_to_utf16(*cp1251) == wide);
    }
    const std::string utf8 = utf16_to_utf8(wide);
    // Required even for elements that are no code points; only the round trip below depends on
    // valid input.
    KORVO_FUZZ_CHECK(is_utf8(utf8));
    if (valid) {
        KORVO_FUZZ_CHECK(utf8_to_utf16(utf8) == wide);
        KORVO_FUZZ_CHECK(qs_to_utf16(utf16_to_qs(wide)) == wide.substr(0, wide.find(L'\0')));
    }
}

void detected(const std::string& bytes) {
    const int encoding = EncodingDetector::detect(bytes);
    KORVO_FUZZ_CHECK(encoding == EncodingDetector::binary || encoding == EncodingDetector::singleByte ||
                     encoding == EncodingDetector::ascii || encoding == EncodingDetector::utf8 ||
                     encoding == EncodingDetector::utf16le || encoding == EncodingDetector::utf16be);
    // A zero byte rules out a single-byte text; the other answers are checked only for being known
    // values.
    if (encoding == EncodingDetector::singleByte) {
        KORVO_FUZZ_CHECK(bytes.find('\0') == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = korvo::plugin::fuzz::text(data, size);
    asUtf8(input);
    asCp1251(input);
    asUcs2le(input);
    asWide(input);
    detected(input);
    return 0;
}
