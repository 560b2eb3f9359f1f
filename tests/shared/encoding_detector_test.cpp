/*
 * Feeds small byte strings to EncodingDetector::detect and compares the number it answers. Table
 * rows, some built by utf16le and utf16be, go through the Detect fixture and cover plain text,
 * truncated UTF-8, both UTF-16 byte orders and binary data. Two further tests build their input in
 * code: seeded random bytes, and strings long enough to reach the block loop.
 */
#include "shared/encoding_detector.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using korvo::plugin::EncodingDetector;

namespace {

using namespace std::string_literals;

// Zeros land at odd offsets: "ab" becomes 61 00 62 00. The zero is appended as a char, since a
// "\0" literal would append nothing.
std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string utf16be(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

struct Case {
    const char* label;
    // Rows with zero bytes need the s suffix: a plain literal would end at its first zero.
    std::string bytes;
    int expected;
};

class Detect : public ::testing::TestWithParam<Case> {};

TEST_P(Detect, Answers) {
    EXPECT_EQ(EncodingDetector::detect(GetParam().bytes), GetParam().expected);
}

// bothBreakKindsMostlyLe has a break in each byte order, so breaks cannot decide; zeros fill 27 of
// its 28 odd offsets and 1 of 28 even ones, hence 6. In bothBreakKindsThenShares it is 1 of 6 on
// both sides, hence 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Detect,
    ::testing::Values(Case{"empty", "", EncodingDetector::ascii}, Case{"ascii", "Hello, world", 2},
                      Case{"utf8TwoByte", "Hello, w\xC3\xB6rld", 4}, Case{"utf8Cyrillic", "Привет", 4},
                      Case{"utf8FourByte", "a\xF0\x9F\x98\x80", 4}, Case{"loneLeadAfterAscii", "abc\xD0", 2},
                      Case{"cutAfterFirstContinuation", "abc\xE2\x82", 4}, Case{"overlong", "\xE0\x80\x80", 4},
                      Case{"loneZero", "\0"s, 8}, Case{"loneHighByte", "\x80", 1}, Case{"loneC0", "\xC0", 1},
                      Case{"loneLeadOnly", "\xE2", 2}, Case{"cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0", 1},
                      Case{"cp1251Letter", "\xFF", 1}, Case{"badContinuationNoZero", "ab\xC3(x", 1},
                      Case{"utf16leWithBreak", utf16le("line one\r\nline two"), 6},
                      Case{"utf16leNoBreak", utf16le("no break here"), 6},
                      Case{"utf16beWithBreak", utf16be("one\ntwo"), 8},
                      Case{"utf16beNoBreak", utf16be("no break here"), 8},
                      Case{"utf16leWithBom", "\xFF\xFE"s + utf16le("text\n"), 6},
                      Case{"utf16beWithBom", "\xFE\xFF"s + utf16be("text\n"), 8},
                      Case{"utf16leCyrillicReadsAsAscii", "\x1F\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04"s, 2},
                      Case{"bothBreakKindsThenShares", "\r\0\0\nabcdefgh"s, 0},
                      Case{"bothBreakKindsMostlyLe", "\r\0\0\n"s + utf16le("abcdefghijklmnopqrstuvwxyz"), 6},
                      Case{"oddLastByteTakesNoPart", "ab\0\r\0"s, 8}, Case{"binary", "\x89PNG\x1A\0\0\0\x01IHDR"s, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Detect, RandomBytesWithZeroAndNoTextPatternAreBinary) {
    std::mt19937 random(20261213);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(64, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(0x80 | (random() % 0x80));  // never a line break, never valid UTF-8 alone
        }
        // The index is 1 to 63, so writing byte 0 next cannot remove the only zero.
        bytes[1 + random() % (bytes.size() - 1)] = '\0';
        bytes[0] = '\xFF';
        EXPECT_EQ(EncodingDetector::detect(bytes), EncodingDetector::binary) << round;
    }
}

TEST(Detect, SharesLongerThanOneBlockCountEveryByte) {
    // 40 bytes: the block loop and the tail both count; zeros at odd offsets only, without line breaks.
    EXPECT_EQ(EncodingDetector::detect(utf16le(std::string(20, '\xC1'))), 6);
    EXPECT_EQ(EncodingDetector::detect(utf16be(std::string(21, '\xC1'))), 8);
    // Two zeros among 20 even offsets give 2/20 = 0.1, exactly the limit; one would give 0.05.
    std::string mixed = utf16le(std::string(20, '\xC1'));
    mixed[0] = '\0';
    mixed[2] = '\0';
    EXPECT_EQ(EncodingDetector::detect(mixed), 0) << "E = 0.1 is no longer below 0.1";
}

}  // namespace
