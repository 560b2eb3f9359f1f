/*
 * Checks hex text in both directions: bytes or a number to digits, and digits back to bytes. The
 * short form of encode gives small letters, the form with separator and order gives capitals, as
 * does the number form; decode takes both. Decoding is tried on a string, into a stream and from
 * stream to stream, and bad input must raise Boost.Algorithm's own exceptions.
 */
#include "shared/hex.h"

#include <gtest/gtest.h>

#include <boost/algorithm/hex.hpp>
#include <boost/exception/get_error_info.hpp>

#include <sstream>
#include <string>

namespace hex = korvo::plugin::hex;

namespace {

// The length is explicit because the first byte is NUL, which would otherwise end the string at
// once.
const std::string sample("\x00\xab\x10", 3);

TEST(HexEncode, ByteForms) {
    struct Row {
        std::string bytes;
        std::string separator;
        bool reverse;
        std::string text;
    };
    // The separator goes only between bytes, and reversing turns the order of bytes, not of
    // digits: 00 AB 10 becomes 10 AB 00.
    const Row rows[] = {
        {sample, "", false, "00AB10"}, {sample, ":", false, "00:AB:10"},
        {sample, "", true, "10AB00"},  {sample, " ", true, "10 AB 00"},
        {"\x7f", ":", false, "7F"},    {"\x01", "--", true, "01"},
        {"", ":", false, ""},          {"\x01\x02", ", ", false, "01, 02"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(hex::encode(row.bytes, row.separator, row.reverse), row.text);
    }
    EXPECT_EQ(hex::encode(sample), "00ab10");
    EXPECT_EQ(hex::encode(std::string("\xff\xfe\x09", 3)), "fffe09");
    EXPECT_EQ(hex::encode(std::string()), "");
}

TEST(HexEncode, NumberForm) {
    // Leading zero bytes are dropped but whole bytes kept: 5 is "05", 4096 is "1000", and zero
    // still gives one byte.
    const std::pair<unsigned long, const char*> rows[] = {{5, "05"}, {255, "FF"},          {4096, "1000"},
                                                          {0, "00"}, {0xABCDEF, "ABCDEF"}, {~0ul, "FFFFFFFFFFFFFFFF"}};
    for (const auto& [number, text] : rows) {
        EXPECT_EQ(hex::encode(number), text);
    }
}

TEST(HexDecode, BothCasesInEveryForm) {
    for (const std::string text : {"00ab10", "00AB10", "00Ab10"}) {
        EXPECT_EQ(hex::decode(text), sample);
        std::ostringstream output;
        hex::decode(text, output);
        EXPECT_EQ(output.str(), sample);
        std::istringstream input(text);
        std::ostringstream streamed;
        hex::decode(input, streamed);
        EXPECT_EQ(streamed.str(), sample);
    }
    EXPECT_EQ(hex::decode(""), "");
    std::string all;
    // Covers all byte values, those negative in a signed char included.
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    EXPECT_EQ(hex::decode(hex::encode(all)), all);
    EXPECT_EQ(hex::decode(hex::encode(all, "", false)), all);
}

TEST(HexDecode, BadInputRaisesBoostAlgorithmErrors) {
    EXPECT_THROW(hex::decode("abc"), boost::algorithm::not_enough_input);
    // The exception names the first bad character. Separators are refused too, so separated output
    // of encode cannot be decoded as it is.
    const std::pair<const char*, char> badChars[] = {{"0g", 'g'}, {"00 ab", ' '}, {"0x10", 'x'}, {"ab:cd", ':'}};
    for (const auto& [text, bad] : badChars) {
        SCOPED_TRACE(text);
        try {
            hex::decode(text);
            ADD_FAILURE() << "no error";
        } catch (const boost::algorithm::non_hex_input& e) {
            const char* c = boost::get_error_info<boost::algorithm::bad_char>(e);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(*c, bad);
        }
    }
}

// In "00ab1" two bytes are complete before the lone digit, so after an exception the output may
// hold a partial result.
TEST(HexDecode, OutputFormsKeepBytesWrittenBeforeFailure) {
    std::ostringstream output;
    EXPECT_THROW(hex::decode("00ab1", output), boost::algorithm::not_enough_input);
    EXPECT_EQ(output.str(), std::string("\x00\xab", 2));

    std::istringstream input("41424z");
    std::ostringstream streamed;
    EXPECT_THROW(hex::decode(input, streamed), boost::algorithm::non_hex_input);
    EXPECT_EQ(streamed.str(), "AB");
}

}  // namespace
