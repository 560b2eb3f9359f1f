/*
 * Checks the conversions between UTF-8, wide strings, CP1251, UCS-2LE and QString, and those
 * between Boost, Qt and time_t moments, along with size, duration, file-time and log texts. Most
 * tests run a table of inputs through several conversions at once, so that direct and two-step
 * paths must agree. The C library's iconv and Qt serve as independent judges for the character
 * tables. Tests that depend on local time change the process-wide TZ variable through a scoped
 * guard, so they must not run in parallel threads of one process. Failed conversions are compared
 * by their exact coded error text.
 */
#include "shared/converter.h"
#include "process/exception.h"
#include "shared/cp1251.h"
#include "shared/log_text.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/optional/optional_io.hpp>

#include <QString>

#include <iconv.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace converter = korvo::plugin::converter;
namespace ex = korvo::plugin::exception;
namespace pt = boost::posix_time;
namespace gr = boost::gregorian;
namespace fs = boost::filesystem;

namespace {

// Sets TZ for one test and puts the old value back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may no longer be valid after the variable changes.
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
            hadPrevious_ = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the variable and then calls tzset again, because the C library keeps the parsed
    // zone until it is told to reread TZ.
    ~ScopedTimeZone() {
        if (hadPrevious_) {
            ::setenv("TZ", previous_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string previous_;
    // Tells an unset TZ from one set to an empty text; the first has to be removed again, not set
    // to empty.
    bool hadPrevious_ = false;
};

// POSIX zone strings, so that no time-zone database is needed.
constexpr const char* westZone = "EST5";   // UTC-5, no clock changes
// POSIX zone strings count hours west of UTC, so the sign is the reverse of the usual one: -3
// means three hours ahead.
constexpr const char* eastZone = "MSK-3";  // UTC+3
// UTC+1 in winter and UTC+2 in summer, from the last Sunday of March (month 3, week 5, day 0) to
// the last Sunday of October.
constexpr const char* changingZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The coded error of a failed conversion, or a failure when the conversion passed.
template <typename Call>
std::string conversionError(Call&& call) {
    // Only ApplicationException is caught; another exception type leaves this function and fails
    // the test by itself.
    try {
        call();
    } catch (const ex::ApplicationException& e) {
        EXPECT_EQ(e.code().value(), 20010);
        return e.record().text;
    }
    // ADD_FAILURE is used because FAIL returns without a value and so fits only void functions.
    // The empty text returned afterwards makes the caller's comparison fail as well.
    ADD_FAILURE() << "the conversion passed";
    return {};
}

// Takes int because values such as 0xC0 would be a narrowing error in a list of signed char.
// Appending byte by byte also keeps zeros, which a plain literal would cut off.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) {
        text += static_cast<char>(v);
    }
    return text;
}

TEST(Utf8Utf16, SkipMethodTable) {
    struct Row {
        std::string utf8;
        std::wstring wide;
        bool wellFormed;  // what is_utf8 answers: nothing was skipped
    };
    // An ill-formed sequence is dropped and reading goes on with the next character. As a worked
    // row, D0 96 carries the bits 10000 and 010110, which join to 0x416. One wide element holds a
    // whole code point such as 0x1F600, so the table needs a 32-bit wchar_t. The literal before
    // "cd" is split because c and d would otherwise be read as part of the hex escape.
    const Row rows[] = {
        {"", L"", true},
        {"abc", L"abc", true},
        {"\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80", std::wstring{0x416, 0x20AC, 0x1F600}, true},
        {"ab\x80"
         "cd",
         L"abcd", false},              // a stray continuation byte
        {"ab\xe2\x82", L"ab", false},  // the input ends inside a sequence
        {"ab\xe2", L"ab", false},
        {"\xc0\xaf", L"", false},                                  // the overlong form of "/"
        {"x\xed\xa0\x80y", L"xy", false},                          // a surrogate written as UTF-8
        {"x\xed\xb0\x80y", L"xy", false},                          // a low surrogate, as a JSON escape decodes
        {"x\xf4\x90\x80\x80y", L"xy", false},                      // above 0x10FFFF
        {"x\xf8y", L"xy", false},                                  // a byte above 0xF4
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3), true},  // zero bytes are characters like any other
        // Past a run of plain ASCII longer than one eight-byte word, on and off a word's boundary.
        {"abcdefgh\xd0\x96", L"abcdefgh\x416", true},
        {"abcdefghijklmnopq\xe2\x82\xac", L"abcdefghijklmnopq\x20AC", true},
        {"abcdefgh\xe2\x82", L"abcdefgh", false},
        {"abcdefghijklm\x80n", L"abcdefghijklmn", false},
        {"abcdefghijklmnop\xc0\xaf", L"abcdefghijklmnop", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.utf8));
        EXPECT_EQ(converter::utf8_to_utf16(row.utf8), row.wide);
        EXPECT_EQ(converter::is_utf8(row.utf8), row.wellFormed);
    }
    // The way back skips too: surrogates and values above 0x10FFFF vanish and the letters around
    // them stay.
    const std::wstring bad{L'a', 0xD800, L'b', 0x110000, 0xDFFF, L'c'};
    EXPECT_EQ(converter::utf16_to_utf8(bad), "abc");
    EXPECT_EQ(converter::utf16_to_utf8(std::wstring{0x1F600}), "\xf0\x9f\x98\x80");
}

// CP1251 bytes of Cyrillic letters and signs, from the Windows-1251 code chart.
TEST(Cp1251, CyrillicLettersOneBytePerLetter) {
    struct Row {
        const char* utf8;
        std::string cp1251;
    };
    // The letters from U+0410 to U+044F lie in one run at 0xC0 to 0xFF, a fixed distance of 0x350
    // apart: 0x410 - 0x350 = 0xC0. The first row takes both ends of that run, the next two take
    // characters outside it.
    const Row rows[] = {
        {"\xd0\x90\xd0\xaf\xd0\xb0\xd1\x8f", bytes({0xC0, 0xDF, 0xE0, 0xFF})},  // А Я а я
        {"\xd0\x81\xd1\x91", bytes({0xA8, 0xB8})},                              // Ё ё
        {"\xe2\x84\x96\xe2\x82\xac", bytes({0xB9, 0x88})},                      // № €
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, world",
         bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}) + ", world"},  // Привет
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.utf8);
        EXPECT_EQ(converter::utf8_to_cp1251(row.utf8), row.cp1251);
        EXPECT_EQ(converter::try_utf8_to_cp1251(row.utf8), boost::optional<std::string>(row.cp1251));
        EXPECT_EQ(converter::cp1251_to_utf8(row.cp1251), row.utf8);
        // Going through the wide string must give the same bytes as the direct conversion above,
        // and the QString forms below must agree with both.
        EXPECT_EQ(converter::utf16_to_cp1251(converter::utf8_to_utf16(row.utf8)), row.cp1251);
        EXPECT_EQ(converter::cp1251_to_utf16(row.cp1251), converter::utf8_to_utf16(row.utf8));
        EXPECT_EQ(converter::cp1251_to_qs(row.cp1251), QString::fromUtf8(row.utf8));
        EXPECT_EQ(converter::qs_to_cp1251(QString::fromUtf8(row.utf8)), row.cp1251);
    }
}

TEST(Cp1251, EveryAssignedByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        // 0x98 has no character in CP1251 and would make the whole conversion throw, so the text
        // holds the other 255 bytes.
        if (b != 0x98) {
            all += static_cast<char>(b);
        }
    }
    const std::string utf8 = converter::cp1251_to_utf8(all);
    EXPECT_EQ(converter::utf8_to_cp1251(utf8), all);
    const std::wstring wide = converter::cp1251_to_utf16(all);
    // Each CP1251 byte becomes exactly one wide element, zero included.
    EXPECT_EQ(wide.size(), all.size());
    EXPECT_EQ(converter::utf16_to_cp1251(wide), all);
    EXPECT_EQ(converter::utf8_to_utf16(utf8), wide);
}

// The C library's converter, as the judge of our table: the result of one conversion, or none when it refuses.
class Iconv {
public:
    // iconv_open reports failure as the value -1 cast to a handle, not as null; the destructor
    // tests for the same value so that it closes only a handle that was opened.
    Iconv(const char* to, const char* from) : handle_(::iconv_open(to, from)) {
        EXPECT_NE(handle_, reinterpret_cast<iconv_t>(-1)) << "iconv cannot convert " << from << " to " << to;
    }
    ~Iconv() {
        if (handle_ != reinterpret_cast<iconv_t>(-1)) {
            ::iconv_close(handle_);
        }
    }
    // A copy would close the same handle a second time.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Takes the input by value because iconv wants a pointer to non-const characters. The first
    // call, with null buffers, puts the handle back into its initial state, so a refused input
    // cannot affect the next one.
    boost::optional<std::string> operator()(std::string input) {
        ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        // Enough for the single characters converted here, which need at most four bytes of UTF-8.
        char out[16];
        char* in = input.data();
        char* next = out;
        std::size_t inLeft = input.size();
        std::size_t outLeft = sizeof out;
        // Input left over counts as a refusal too, so a result stands for the whole input. On
        // success next points just past the last byte written, which gives the length of the
        // result.
        if (::iconv(handle_, &in, &inLeft, &next, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
            return boost::none;
        }
        return std::string(out, static_cast<std::size_t>(next - out));
    }

private:
    iconv_t handle_;
};

// Our table against the C library's CP1251, both ways: every byte, and every code point of the first two planes
// (CP1251 holds none above them), with the same refusals.
TEST(Cp1251, TableGivesTheCLibraryResultForEveryByteAndCodePoint) {
    Iconv toUtf8("UTF-8", "CP1251");
    std::string allBytes;
    std::string expectedSkipping;
    int assigned = 0;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // Built from a count and a character so that byte 0 gives a text of length one, not an
        // empty one.
        const std::string byte(1, static_cast<char>(b));
        allBytes += byte;
        const boost::optional<std::string> expected = toUtf8(byte);
        if (expected) {
            ++assigned;
            expectedSkipping += *expected;
            EXPECT_EQ(converter::cp1251_to_utf8(byte), *expected);
            EXPECT_EQ(converter::cp1251_to_utf16(byte), converter::utf8_to_utf16(*expected));
        } else {
            // Where the C library refuses a byte, the table must mark it as unassigned and the
            // raising conversion must name it, 0 being its offset in the one-byte text.
            EXPECT_EQ(korvo::plugin::cp1251::to_code_point(static_cast<unsigned char>(b)), korvo::plugin::cp1251::none);
            char text[48];
            std::snprintf(text, sizeof text, "byte 0x%02X at 0 has no CP1251 character", static_cast<unsigned>(b));
            EXPECT_EQ(conversionError([&byte] { converter::cp1251_to_utf8(byte); }), text);
        }
    }
    EXPECT_EQ(assigned, 255) << "the C library leaves one byte unassigned";
    // The "System" category's texts drop what the code page leaves unassigned, as the C library's skipping form did.
    EXPECT_EQ(korvo::plugin::cp1251::to_utf8_skipping(allBytes), expectedSkipping);

    // The byte order is part of the encoding name, so iconv expects no byte-order mark before each
    // character.
    Iconv fromUtf32("CP1251", "UTF-32LE");
    int held = 0;
    for (std::uint32_t value = 0; value < 0x20000; ++value) {
        // Surrogates are not characters and have no valid UTF-8 form, so there is nothing to
        // compare.
        if (value >= 0xD800 && value <= 0xDFFF) {
            continue;
        }
        // The code point as four bytes, lowest first: U+0416 becomes 16 04 00 00. The last byte is
        // zero because the loop stays below 0x20000.
        const std::string unit{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                               static_cast<char>(value >> 16), '\0'};
        const boost::optional<std::string> expected = fromUtf32(unit);
        std::string utf8;
        converter::append_utf8(utf8, value);
        const boost::optional<std::string> ours = converter::try_utf8_to_cp1251(utf8);
        // Compared by hand so that a failure names the code point; a trace on each of the 131072
        // turns would cost far more.
        if (ours != expected) {
            ADD_FAILURE() << "U+" << std::hex << value << ": ours " << ours << ", the C library's " << expected;
            continue;
        }
        held += expected ? 1 : 0;
    }
    // The same number as the assigned bytes counted above, so no second code point is squeezed
    // into a byte that is already taken.
    EXPECT_EQ(held, 255);
}

// Unlike the skipping conversion to wide strings, these refuse the whole text at the first
// character they cannot carry. The message gives the code point with at least four hex digits, or
// the place of the damage.
TEST(Cp1251, WhatItCannotHoldFailsWithCodedError) {
    EXPECT_EQ(conversionError([] { converter::utf8_to_cp1251("ab\xe4\xb8\xad"); }), "U+4E2D has no CP1251 form");
    EXPECT_EQ(conversionError([] { converter::utf8_to_cp1251("\xf0\x9f\x98\x80"); }), "U+1F600 has no CP1251 form");
    EXPECT_EQ(conversionError([] {
                  converter::utf16_to_cp1251(std::wstring{L'x', 0x3B1});
              }),
              "U+03B1 has no CP1251 form");
    EXPECT_EQ(conversionError([] { converter::qs_to_cp1251(QString::fromUtf8("\xe4\xb8\xad")); }),
              "U+4E2D has no CP1251 form");
    // The offset is that of the first byte of the bad sequence: "ok" fills bytes 0 and 1. A
    // sequence cut short by the end of the input is reported the same way as an overlong one.
    EXPECT_EQ(conversionError([] { converter::utf8_to_cp1251("ok\xc0\xaf"); }), "ill-formed UTF-8 at byte 2");
    EXPECT_EQ(conversionError([] { converter::utf8_to_cp1251("ok\xe2\x82"); }), "ill-formed UTF-8 at byte 2");
    EXPECT_EQ(conversionError([] {
                  // Wide input is counted in elements, not bytes, so the lone surrogate after one
                  // letter is element 1.
                  converter::utf16_to_cp1251(std::wstring{L'a', 0xDC00});
              }),
              "element 1 holds U+DC00, which is no code point");
    EXPECT_EQ(conversionError([] {
                  converter::cp1251_to_utf8(bytes({'a', 'b', 0x98}));
              }),
              "byte 0x98 at 2 has no CP1251 character");
    EXPECT_EQ(conversionError([] { converter::cp1251_to_utf16(bytes({0x98})); }),
              "byte 0x98 at 0 has no CP1251 character");
}

// The asking form answers none where the raising one fails, and leaves the last-error record as it was.
TEST(Cp1251, AskingFormAnswersNoneAndRecordsNothing) {
    // Starts from the success record, so that an error recorded by one of the calls below would
    // change the text read back after it.
    ex::LastError::clean();
    for (const char* text : {"ab\xe4\xb8\xad", "\xf0\x9f\x98\x80", "ok\xc0\xaf", "ok\xe2\x82", "\xed\xa0\x80"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(converter::try_utf8_to_cp1251(text), boost::none);
        EXPECT_EQ(std::string(ex::LastError().what()), "0 Application 'Успешное выполнение операции'");
    }
}

TEST(Cp1251, FailureTextReachesComposedRecord) {
    try {
        converter::utf8_to_cp1251("\xe4\xb8\xad");
        FAIL() << "the conversion passed";
    } catch (const ex::Exception& e) {
        // The composed text puts code, category and general message before the detail that the
        // other tests compare alone.
        EXPECT_EQ(e.composed(), "20010 Application 'Неподдерживаемый механизм конвертации': U+4E2D has no CP1251 form");
        // Throwing also fills the last-error record, which the asking form leaves untouched.
        EXPECT_EQ(std::string(ex::LastError().what()), e.composed());
    }
}

TEST(Ucs2le, KnownBytes) {
    struct Row {
        const char* utf8;
        std::string ucs2le;
    };
    // Units are written low byte first. For U+1F600, subtracting 0x10000 leaves 0xF600; its upper
    // ten bits 0x3D give D83D and its lower ten bits 0x200 give DE00, hence the bytes 3D D8 00 DE.
    // Characters above the basic plane are therefore stored as surrogate pairs, despite the name
    // of the encoding.
    const Row rows[] = {
        {"", ""},
        {"A", bytes({'A', 0})},
        {"\xd0\x96", bytes({0x16, 0x04})},
        {"\xef\xbb\xbf", bytes({0xFF, 0xFE})},                  // a leading U+FEFF is data, never added
        {"\xf0\x9f\x98\x80", bytes({0x3D, 0xD8, 0x00, 0xDE})},  // surrogate pair of U+1F600
        {"\xf4\x8f\xbf\xbf", bytes({0xFF, 0xDB, 0xFF, 0xDF})},  // U+10FFFF
        {"a\xef\xbf\xbf", bytes({'a', 0, 0xFF, 0xFF})},         // U+FFFF, the last unit of the basic plane
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(std::string(row.utf8)));
        EXPECT_EQ(converter::utf8_to_ucs2le(row.utf8), row.ucs2le);
        EXPECT_EQ(converter::ucs2le_to_utf8(row.ucs2le), row.utf8);
        EXPECT_EQ(converter::utf16_to_ucs2le(converter::utf8_to_utf16(row.utf8)), row.ucs2le);
        EXPECT_EQ(converter::ucs2le_to_utf16(row.ucs2le), converter::utf8_to_utf16(row.utf8));
    }
    // The four bytes of a pair come back as one wide element, not two.
    EXPECT_EQ(converter::ucs2le_to_utf16(bytes({0x3D, 0xD8, 0x00, 0xDE})), std::wstring(1, wchar_t(0x1F600)));
}

TEST(Ucs2le, EveryCodePointRoundTripsAndMatchesQt) {
    std::wstring all;
    for (std::uint32_t c = 1; c <= 0x10FFFF; ++c) {
        // Leaves out the surrogate range, which the conversion refuses when it stands in a wide
        // string.
        if (c < 0xD800 || c > 0xDFFF) {
            all += static_cast<wchar_t>(c);
        }
    }
    const std::string ucs2le = converter::utf16_to_ucs2le(all);
    // Qt reads the wide string's memory as 32-bit code points, so this comparison also relies on a
    // four-byte wchar_t.
    const QString reference =
        QString::fromUcs4(reinterpret_cast<const uint*>(all.data()), static_cast<int>(all.size()));
    // Must be fatal: the next line reads as many bytes from Qt's buffer as our result has, and a
    // longer result would run past its end. QString::size counts 16-bit units, hence the factor 2.
    ASSERT_EQ(ucs2le.size(), static_cast<std::size_t>(reference.size()) * 2);
    // utf16 gives units in the machine's own byte order, so the raw bytes match on a little-endian
    // machine.
    EXPECT_EQ(ucs2le, std::string(reinterpret_cast<const char*>(reference.utf16()), ucs2le.size()));
    EXPECT_EQ(converter::ucs2le_to_utf16(ucs2le), all);
    const std::string utf8 = converter::utf16_to_utf8(all);
    EXPECT_EQ(converter::utf8_to_ucs2le(utf8), ucs2le);
    EXPECT_EQ(converter::ucs2le_to_utf8(ucs2le), utf8);
}

TEST(Ucs2le, WhatItCannotHoldFailsWithCodedError) {
    // The number is the length of the whole text in bytes, not the position of the odd one.
    EXPECT_EQ(conversionError([] { converter::ucs2le_to_utf8(bytes({'A', 0, 'B'})); }), "UCS-2LE text of odd length 3");
    EXPECT_EQ(conversionError([] {
                  // A high surrogate fails when the text ends after it, and in the next check when
                  // an ordinary letter follows. With the halves swapped it is the leading low one,
                  // DE00, that is reported.
                  converter::ucs2le_to_utf8(bytes({'A', 0, 0x3D, 0xD8}));
              }),
              "unpaired surrogate U+D83D at byte 2");
    EXPECT_EQ(conversionError([] {
                  converter::ucs2le_to_utf16(bytes({0x3D, 0xD8, 'A', 0}));
              }),
              "unpaired surrogate U+D83D at byte 0");
    EXPECT_EQ(conversionError([] {
                  converter::ucs2le_to_utf16(bytes({0x00, 0xDE, 0x3D, 0xD8}));
              }),
              "unpaired surrogate U+DE00 at byte 0");
    EXPECT_EQ(conversionError([] {
                  converter::utf16_to_ucs2le(std::wstring{L'a', 0xD800});
              }),
              "element 1 holds U+D800, which is no code point");
    EXPECT_EQ(conversionError([] { converter::utf16_to_ucs2le(std::wstring{0x110000}); }),
              "element 0 holds U+110000, which is no code point");
    EXPECT_EQ(conversionError([] { converter::utf8_to_ucs2le("a\x80"); }), "ill-formed UTF-8 at byte 1");
    EXPECT_EQ(conversionError([] { converter::utf8_to_ucs2le("\xed\xa0\x80"); }), "ill-formed UTF-8 at byte 0");
}

TEST(QtStrings, ViewsEndAtZeroOrAtTheirEnd) {
    const std::string longer = "\xd0\x96zzz-tail";
    // Five bytes are the two of the Cyrillic letter and three of z. The view has no terminating
    // zero at its end, so reading on to one would bring in "-tail".
    EXPECT_EQ(converter::utf8_to_qs(boost::string_view(longer.data(), 5)), QString::fromUtf8("\xd0\x96zzz"));
    // A zero inside the text ends it, although the given length covers five characters.
    EXPECT_EQ(converter::utf8_to_qs(std::string("ab\0cd", 5)), QString("ab"));
    EXPECT_EQ(converter::cp1251_to_qs(boost::string_view("\xc0\xc1\xc2", 2)), QString::fromUtf8("\xd0\x90\xd0\x91"));
    EXPECT_EQ(converter::cp1251_to_qs(bytes({0xC0, 0, 0xC1})), QString::fromUtf8("\xd0\x90"));
    const std::wstring wide{L'a', 0x1F600, 0, L'b'};
    EXPECT_EQ(converter::utf16_to_qs(wide), QString::fromUtf8("a\xf0\x9f\x98\x80"));
    EXPECT_EQ(converter::utf16_to_qs(boost::wstring_view(wide.data(), 1)), QString("a"));
}

// A leading U+FEFF is a character of the text like any other, not a byte-order mark to drop.
TEST(QtStrings, LeadingFeffIsKept) {
    const QString expected = QString(QChar(0xFEFF)) + "a";
    // The literal is split because the letter a would otherwise be taken as another digit of the
    // hex escape.
    EXPECT_EQ(converter::utf8_to_qs("\xef\xbb\xbf"
                                    "a"),
              expected);
    EXPECT_EQ(converter::utf16_to_qs(std::wstring{0xFEFF, L'a'}), expected);
    EXPECT_EQ(converter::qs_to_utf8(converter::utf8_to_qs("\xef\xbb\xbf\xef\xbb\xbf")), "\xef\xbb\xbf\xef\xbb\xbf");
    EXPECT_EQ(converter::qs_to_utf16(converter::utf16_to_qs(std::wstring{0xFEFF, 0x1F600})),
              (std::wstring{0xFEFF, 0x1F600}));
}

TEST(QtStrings, FromQString) {
    const QString text = QString::fromUtf8("\xd0\x96-\xf0\x9f\x98\x80");
    // The QString holds the last character as two units; the wide string joins them into one
    // element, giving three in all.
    EXPECT_EQ(converter::qs_to_utf16(text), (std::wstring{0x416, L'-', 0x1F600}));
    EXPECT_EQ(converter::qs_to_utf8(text), "\xd0\x96-\xf0\x9f\x98\x80");
    QString withZero = QString("ab");
    withZero.append(QChar(0));
    withZero.append("cd");
    // The UTF-8 and CP1251 forms stop at the embedded zero, while the wide form below keeps all
    // five characters.
    EXPECT_EQ(converter::qs_to_utf8(withZero), "ab");
    EXPECT_EQ(converter::qs_to_cp1251(withZero), "ab");
    EXPECT_EQ(converter::qs_to_utf16(withZero).size(), 5u);
    EXPECT_EQ(converter::utf16_to_qs(converter::qs_to_utf16(text)), text);
}

TEST(ValueTexts, ToSize) {
    struct Row {
        std::int64_t size;
        bool russian;
        const char* text;
    };
    // The unit is picked before rounding: 1048575 is still below one megabyte, so it becomes
    // 1023.999 KB and prints as 1024 KB, not 1 MB. 1536 and 2560 bytes are 1.5 and 2.5 KB and both
    // round to 2. A negative size prints as zero.
    const Row rows[] = {
        {0, false, "0 b"},
        {1023, false, "1023 b"},
        {1024, false, "1 KB"},
        {1536, false, "2 KB"},  // halves round to the even neighbour
        {2560, false, "2 KB"},
        {1048575, false, "1024 KB"},
        {1048576, true, "1 МБ"},
        {-5, false, "0 b"},
        {0, true, "0 Б"},
        {1536, true, "2 КБ"},
        {std::int64_t{3} << 30, true, "3 ГБ"},
        {std::int64_t{5} << 40, false, "5 TB"},
        {std::int64_t{1} << 50, false, "1 PB"},
        {std::int64_t{3000} << 50, true, "3000 ПБ"},  // the last unit takes everything above
    };
    for (const auto& row : rows) {
        EXPECT_EQ(converter::to_size(row.size, row.russian), row.text) << row.size;
    }
}

TEST(ValueTexts, ToTimeAndBool) {
    // Days, hours and minutes are left out when zero, but seconds are printed even then. 90061 is
    // 86400 + 3600 + 60 + 1, so each part shows a 1. For a negative duration each printed part
    // carries its own minus sign.
    const std::pair<std::int64_t, const char*> times[] = {{0, "0s"},       {59, "59s"},         {60, "1m0s"},
                                                          {3600, "1h0s"},  {90061, "1d1h1m1s"}, {-90, "-1m-30s"},
                                                          {86400, "1d0s"}, {-3601, "-1h-1s"},   {172800 + 59, "2d59s"}};
    for (const auto& [seconds, text] : times) {
        EXPECT_EQ(converter::to_time(seconds), text) << seconds;
    }
    // Only these three spellings count as true; mixed case and surrounding blanks do not.
    for (const char* yes : {"true", "TRUE", "1"}) {
        EXPECT_TRUE(converter::to_bool(yes)) << yes;
    }
    for (const char* no : {"True", "yes", " 1", "", "1 ", "false", "0"}) {
        EXPECT_FALSE(converter::to_bool(no)) << no;
    }
    // Checked apart from the literals above because a character pointer converts to bool more
    // readily than to a string class, so overloads here are easy to mix up. The two calls below go
    // the other way, from bool to text.
    EXPECT_TRUE(converter::to_bool(std::string("1")));
    EXPECT_EQ(converter::to_bool(true), "true");
    EXPECT_EQ(converter::to_bool(false), "false");
}

TEST(Moments, SecondsAndPtime) {
    const pt::ptime epoch(gr::date(1970, 1, 1));
    struct Row {
        pt::ptime moment;
        std::int64_t seconds;
    };
    // Fractions of a second are cut toward zero, so 1.5 seconds before the epoch gives -1, not -2.
    // Both not_a_date_time and positive infinity give the same number, so a caller who must tell
    // them apart has to look at the ptime first. The checks after the loop refer to rows 3 to 5 by
    // index; keep their places when adding rows.
    const Row rows[] = {
        {epoch + pt::microseconds(900000), 0},
        {epoch - pt::microseconds(500000), 0},  // truncated toward zero
        {epoch - pt::microseconds(1500000), -1},
        {pt::ptime(gr::date(2025, 3, 3), pt::time_duration(9, 5, 0)), 1740992700},
        {pt::ptime(gr::date(1400, 1, 1)), -17987443200},
        {pt::ptime(gr::date(9999, 12, 31), pt::time_duration(23, 59, 59)), 253402300799},
        {pt::ptime(pt::pos_infin), 9223372036854},
        {pt::ptime(pt::not_a_date_time), 9223372036854},
        {pt::ptime(pt::neg_infin), -9223372036854},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(pt::to_simple_string(row.moment));
        EXPECT_EQ(converter::to_time_t_64(row.moment), row.seconds);
        EXPECT_EQ(converter::to_duration(row.moment), std::to_string(row.seconds));
    }
    EXPECT_EQ(converter::to_ptime_from_time_t_64(0), epoch);
    EXPECT_EQ(converter::to_ptime_from_time_t_64(-1), epoch - pt::seconds(1));
    EXPECT_EQ(converter::to_ptime(std::time_t{1740992700}), rows[3].moment);
    EXPECT_EQ(converter::to_ptime_from_time_t_64(-17987443200), rows[4].moment);
    EXPECT_EQ(converter::to_ptime_from_time_t_64(253402300799), rows[5].moment);
    // One second past either end of the years 1400 to 9999 becomes an infinity, not an exception.
    // The QDateTime conversion throws for the same number instead.
    EXPECT_TRUE(converter::to_ptime_from_time_t_64(253402300800).is_pos_infinity());
    EXPECT_TRUE(converter::to_ptime_from_time_t_64(-17987443201).is_neg_infinity());
    EXPECT_TRUE(converter::to_ptime_from_time_t_64(INT64_MAX).is_pos_infinity());
}

TEST(Moments, TextsByFormat) {
    const pt::ptime moment(gr::date(2025, 3, 3), pt::time_duration(9, 5, 0));
    EXPECT_EQ(converter::to_timestamp(moment, "%d.%m.%Y, %H:%M:%S"), "03.03.2025, 09:05:00");
    EXPECT_EQ(converter::to_timestamp(moment, "%Y%m%d%H%M%SZ"), "20250303090500Z");
    // Special values have no fields to format, so the format is ignored and a fixed word comes
    // out.
    EXPECT_EQ(converter::to_timestamp(pt::ptime(pt::not_a_date_time), "%Y"), "not-a-date-time");
    EXPECT_EQ(converter::to_timestamp(pt::ptime(pt::pos_infin), "%Y"), "+infinity");
    EXPECT_EQ(converter::to_timestamp(pt::ptime(pt::neg_infin), "%Y"), "-infinity");

    EXPECT_EQ(converter::to_ptime("2025-03-03 09:05:00", "%Y-%m-%d %H:%M:%S"), moment);
    EXPECT_EQ(converter::to_ptime("03.03.2025 09:05", "%d.%m.%Y %H:%M"), moment);
    // Text that does not fit the format, an impossible month and an empty text all give
    // not_a_date_time and raise nothing, so the caller has to test the result.
    EXPECT_TRUE(converter::to_ptime("yesterday", "%Y-%m-%d %H:%M:%S").is_not_a_date_time());
    EXPECT_TRUE(converter::to_ptime("2025-13-03", "%Y-%m-%d").is_not_a_date_time());
    EXPECT_TRUE(converter::to_ptime("", "%Y-%m-%d").is_not_a_date_time());
}

TEST(Moments, CurrentTimestampFollowsLocalZone) {
    for (const char* zone : {westZone, eastZone}) {
        ScopedTimeZone tz(zone);
        const int offset = std::string(zone) == westZone ? -5 * 3600 : 3 * 3600;
        // Read the clock the way the stamp does: time() is the coarse clock and may still name the previous second.
        const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
        // The stamp and the expected text come from separate clock readings. If the second changed
        // between them the comparison would be meaningless, so the attempt is repeated.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::time_t before = now();
            const std::string text = converter::to_timestamp();
            if (now() != before) {
                continue;  // a second passed meanwhile
            }
            // Adding the offset and formatting as UTC gives the local time without using TZ, so
            // the expected text does not depend on the setting under test.
            const std::time_t shifted = before + offset;
            std::tm parts{};
            gmtime_r(&shifted, &parts);
            char expected[64];
            std::strftime(expected, sizeof expected, "%d.%m.%Y, %H:%M:%S", &parts);
            EXPECT_EQ(text, expected) << zone;
            break;
        }
    }
}

TEST(Moments, QtDateTimeIsZoneIndependentWhereUtc) {
    const QDateTime utcMoment(QDate(2025, 1, 15), QTime(17, 0, 0, 750), Qt::UTC);
    for (const char* zone : {westZone, eastZone}) {
        ScopedTimeZone tz(zone);
        SCOPED_TRACE(zone);
        EXPECT_EQ(converter::to_time_t(utcMoment), 1736960400);  // milliseconds are dropped
        // The same moment held as local time must give the same number, since only the moment
        // counts.
        EXPECT_EQ(converter::to_time_t(utcMoment.toLocalTime()), 1736960400);
        EXPECT_EQ(converter::to_ptime(utcMoment), pt::ptime(gr::date(2025, 1, 15), pt::hours(17)));
        EXPECT_EQ(boost::lexical_cast<std::int64_t>(utcMoment), 1736960400);
        EXPECT_EQ(boost::lexical_cast<pt::ptime>(utcMoment), pt::ptime(gr::date(2025, 1, 15), pt::hours(17)));

        const QDateTime local = converter::to_date_time(std::int64_t{1736960400});
        // The kind of time is checked separately because QDateTime compares moments, and a UTC
        // value would be equal to the local one.
        EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(local.toUTC(), QDateTime(QDate(2025, 1, 15), QTime(17, 0, 0), Qt::UTC));
        EXPECT_EQ(boost::lexical_cast<QDateTime>(std::int64_t{1736960400}), local);
        EXPECT_EQ(converter::to_date_time(pt::ptime(gr::date(2025, 1, 15), pt::hours(17))), local);

        // The date-only conversions name calendar days, whatever the zone.
        EXPECT_EQ(converter::to_local_ptime(QDate(2025, 3, 3)), pt::ptime(gr::date(2025, 3, 3)));
        EXPECT_EQ(boost::lexical_cast<gr::date>(QDate(2025, 3, 3)), gr::date(2025, 3, 3));
        EXPECT_EQ(boost::lexical_cast<QDate>(gr::date(2025, 3, 3)), QDate(2025, 3, 3));
    }
}

TEST(Moments, LocalConversionsFollowZone) {
    {
        // Each zone has its own block, so the guard puts TZ back before the next zone is set.
        ScopedTimeZone tz(westZone);
        EXPECT_EQ(converter::to_date_time(std::int64_t{1736960400}).time(), QTime(12, 0, 0));
        EXPECT_EQ(converter::to_time_t(QDateTime(QDate(2025, 1, 15), QTime(12, 0, 0), Qt::LocalTime)), 1736960400);
        // The Boost date is taken as midnight UTC and then read in local time: in this zone that
        // is 19:00 on the evening before.
        EXPECT_EQ(converter::to_date(gr::date(2025, 3, 3)), QDate(2025, 3, 2));  // west of UTC: the day before
        // With true the result is the start of the local day in UTC: midnight at UTC-5 is 05:00.
        // East of UTC, at UTC+3, it falls at 21:00 on the previous date, as the second block
        // shows.
        EXPECT_EQ(converter::to_ptime(QDate(2025, 3, 3), true), pt::ptime(gr::date(2025, 3, 3), pt::hours(5)));
        EXPECT_EQ(converter::to_time_t(QDate(2025, 3, 3), true), 1740978000);
    }
    {
        ScopedTimeZone tz(eastZone);
        EXPECT_EQ(converter::to_date_time(std::int64_t{1736960400}).time(), QTime(20, 0, 0));
        EXPECT_EQ(converter::to_date(gr::date(2025, 3, 3)), QDate(2025, 3, 3));
        EXPECT_EQ(converter::to_ptime(QDate(2025, 3, 3), true), pt::ptime(gr::date(2025, 3, 2), pt::hours(21)));
    }
}

TEST(Moments, WholeDaySpans) {
    ScopedTimeZone tz(changingZone);
    // With true a date gives the first second of the local day and with false the last one, so an
    // ordinary day spans 86399 seconds, not 86400.
    const auto span = [](const QDate& day) {
        return (converter::to_ptime(day, false) - converter::to_ptime(day, true)).total_seconds();
    };
    EXPECT_EQ(span(QDate(2025, 1, 15)), 86399);
    EXPECT_EQ(span(QDate(2025, 3, 30)), 86399 - 3600);  // the clock jumps forward an hour that night
    // Midnight is still winter time, 23:00 UTC the day before, while 23:59:59 is already summer
    // time, 21:59:59 UTC. The difference is 82799 seconds.
    EXPECT_EQ(converter::to_time_t(QDate(2025, 3, 30), true), 1743289200);
    EXPECT_EQ(converter::to_time_t(QDate(2025, 3, 30), false), 1743371999);
    // Days before 1970 give negative seconds and still have their full length.
    EXPECT_LT(converter::to_time_t(QDate(1969, 7, 20), true), 0);
    EXPECT_EQ(span(QDate(1969, 7, 20)), 86399);
}

TEST(Moments, RangeErrorsAndNoTime) {
    // A plain number has no value for "no time", so an invalid date-time throws here; ptime has
    // one, and the next two conversions return it.
    EXPECT_THROW(converter::to_time_t(QDateTime()), std::out_of_range);
    EXPECT_TRUE(converter::to_ptime(QDateTime()).is_not_a_date_time());
    EXPECT_TRUE(converter::to_ptime(QDate(), true).is_not_a_date_time());
    EXPECT_THROW(converter::to_time_t(QDateTime(QDate(1399, 12, 31), QTime(12, 0), Qt::UTC)), std::out_of_range);
    // A year that would wrap into range as a 16-bit number.
    EXPECT_THROW(converter::to_local_ptime(QDate(67536, 1, 1)), std::out_of_range);
    EXPECT_THROW(converter::to_local_ptime(QDate()), std::out_of_range);
    EXPECT_THROW(converter::to_date_time(pt::ptime(pt::pos_infin)), std::out_of_range);
    EXPECT_THROW(converter::to_date_time(pt::ptime(pt::not_a_date_time)), std::out_of_range);
    EXPECT_THROW(converter::to_date_time(std::int64_t{253402300800}), std::out_of_range);
    EXPECT_THROW(converter::to_date(gr::date(gr::not_a_date_time)), std::out_of_range);
    EXPECT_THROW(boost::lexical_cast<gr::date>(QDate()), std::out_of_range);
    // Going to QDate, a missing date becomes an invalid QDate, while the opposite direction above
    // throws.
    EXPECT_FALSE(boost::lexical_cast<QDate>(gr::date(gr::not_a_date_time)).isValid());
}

TEST(FileTimes, ModificationTimeInUtcWholeSeconds) {
    korvo::plugin::testsupport::TempDir dir;
    const fs::path file = dir.path() / "\xd0\xb4\xd0\xbe\xd0\xba.txt";  // a Cyrillic name in UTF-8
    // The temporary stream closes at the end of this statement, so writing is over before the next
    // line sets the time; a later flush would change it again.
    fs::ofstream(file) << "x";
    fs::last_write_time(file, std::time_t{1700000000});
    for (const char* zone : {westZone, eastZone}) {
        ScopedTimeZone tz(zone);
        EXPECT_EQ(korvo::plugin::last_modified(file), converter::to_ptime(std::time_t{1700000000})) << zone;
    }
}

TEST(FileTimes, BirthTimeIsNowOrNoTime) {
    korvo::plugin::testsupport::TempDir dir;
    const fs::path file = dir.path() / "new.txt";
    // Clock readings before and after creating the file bracket its birth time; the checks allow
    // one second more on each side, as the clocks and their rounding may differ.
    const std::time_t before = std::time(nullptr);
    fs::ofstream(file) << "x";
    const std::time_t after = std::time(nullptr);
    const pt::ptime born = korvo::plugin::birth_time(file);
    // Many Linux file systems keep no creation time; then there must be no time, never a made-up one.
    if (!born.is_not_a_date_time()) {
        EXPECT_GE(converter::to_time_t_64(born), before - 1);
        EXPECT_LE(converter::to_time_t_64(born), after + 1);
    }
    // A missing file gives no time in both functions rather than an exception.
    EXPECT_TRUE(korvo::plugin::birth_time(dir.path() / "missing.txt").is_not_a_date_time());
    EXPECT_TRUE(korvo::plugin::last_modified(dir.path() / "missing.txt").is_not_a_date_time());
}

TEST(LogText, ControlCharactersAreEscapedSoNoTextEndsALogLine) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"plain id 7", "plain id 7"},
        {"a\nlog\twarning\tws: interrupt", "a\\nlog\twarning\tws: interrupt"},
        {"cr\rlf\n", "cr\\rlf\\n"},
        {std::string("nul\0bell\a\x1b[31m", 14), "nul\\x00bell\\x07\\x1B[31m"},
        {"del\x7f", "del\\x7F"},
        // NEL and the other C1 controls in UTF-8; other characters, backslashes and bad UTF-8 stay as they are.
        {"next\xC2\x85line", "next\\u0085line"},
        {"\xD0\x9C\xD0\xB8\xD1\x80 \\n \xC2\xA0 \xC2", "\xD0\x9C\xD0\xB8\xD1\x80 \\n \xC2\xA0 \xC2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(converter::to_log_text(c.text), c.logged) << c.logged;
    }
}

}  // namespace
