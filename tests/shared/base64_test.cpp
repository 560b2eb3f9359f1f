/*
 * Checks base64 encoding, the lenient and the strict decoder, the probe that guesses whether data
 * is base64, and a counting stream filter. Expected values come from fixed tables, from a separate
 * simple encoder and from command-line tools run as child processes. Most decoding tables are used
 * twice, once on the whole text and once through piecesOf(), which feeds a decoder in cuts, so
 * that both routes must agree on bytes and on errors. A decoder is fed any number of pieces and
 * then finished, after which it can take the next text; after a failed feed the tests call reset()
 * first.
 */
#include "shared/base64.h"
#include "shared/stream_filter.h"
#include "testsupport/base64_texts.h"
#include "testsupport/child_process.h"
#include "testsupport/failing_input.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/core/ref.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <chrono>
#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace base64 = korvo::plugin::base64;
namespace filter = korvo::plugin::iostream::filter;
namespace io = boost::iostreams;

namespace {

using korvo::plugin::testsupport::FailingInput;

// Bit-at-a-time encoder used as an independent oracle.
std::string referenceEncode(const std::string& bytes) {
    // Collects bits and emits six at a time. For "f", 0x66, the first six bits 011001 are 25, "Z";
    // the two left over, 10, become 100000, which is 32, "g"; padding then gives "Zg==".
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::uint32_t bits = 0;
    int held = 0;
    for (unsigned char byte : bytes) {
        // Old bits drop off the top of the 32-bit word without harm: at most 4 are still waiting
        // when a byte comes in, so no more than 12 ever matter.
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            text += alphabet[(bits >> held) & 0x3F];
        }
    }
    // Two or four bits can remain here; shifting them left fills the last character with zero
    // bits.
    if (held > 0) {
        text += alphabet[(bits << (6 - held)) & 0x3F];
    }
    // Pads to a multiple of four. An empty input has length 0, which already is one, and stays
    // empty.
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return text;
}

std::string randomBytes(std::size_t n, unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so a failing size gives the same
    // bytes on every machine and every run.
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

std::string encodeStream(const std::string& bytes) {
    std::istringstream input(bytes);
    std::ostringstream output;
    base64::encode(input, output);
    return output.str();
}

// The cause that a DecodeError carries, rethrown and described by its type and text.
std::string nestedCause(const base64::DecodeError& error) {
    // Gives a null pointer if the error carries no cause at all.
    const auto* nested = boost::get_error_info<boost::errinfo_nested_exception>(error);
    // The second check is for a cause that is present but empty, which must not be rethrown.
    if (!nested || !*nested) {
        return "<none>";
    }
    try {
        // Rethrowing is the way to learn the type of the stored exception. The handlers for the
        // two specific types must stand before std::exception, their base, or it would catch both.
        boost::rethrow_exception(*nested);
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::length_error& e) {
        return std::string("length_error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
    }
    return "<unknown>";
}

// A stream buffer that accepts a fixed number of characters and then refuses.
class LimitedSink : public std::streambuf {
public:
    // The limit counts characters accepted over the buffer's whole life.
    explicit LimitedSink(std::size_t limit) : limit_(limit) {}
    const std::string& text() const { return text_; }

protected:
    // No put area is ever set, so each character written ends up here and the limit is exact.
    // Returning eof makes the stream above set badbit.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()) || text_.size() >= limit_) {
            return traits_type::eof();
        }
        text_ += traits_type::to_char_type(c);
        return c;
    }

private:
    std::size_t limit_;
    std::string text_;
};

// The bytes a decoder of pieces gives for the text fed `cut` characters at a time.
template <class Decoder>
std::string piecesOf(const std::string& text, std::size_t cut) {
    // Creates a fresh decoder for each call. The cut must not be 0, or the loop would not advance;
    // an empty text skips the loop and goes straight to finish().
    Decoder decoder;
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); at += cut) {
        // substr shortens the last piece to what is left: "Zm9vYmFy" cut by 3 is fed as "Zm9",
        // "vYm" and "Fy".
        decoder.feed(boost::string_view(text).substr(at, cut), bytes);
    }
    decoder.finish(bytes);
    return bytes;
}

// Plain C strings, so a row cannot hold a zero byte; AllByteValuesRoundTrip covers that value.
struct Known {
    const char* bytes;
    const char* text;
};

// RFC 4648, section 10.
const Known rfc4648[] = {{"", ""},
                         {"f", "Zg=="},
                         {"fo", "Zm8="},
                         {"foo", "Zm9v"},
                         {"foob", "Zm9vYg=="},
                         {"fooba", "Zm9vYmE="},
                         {"foobar", "Zm9vYmFy"}};

// The same rows go through string to string, stream to stream and string to stream, which have to
// give identical text.
TEST(Base64Encode, KnownAnswersInEveryForm) {
    for (const auto& row : rfc4648) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(base64::encode(row.bytes), row.text);
        EXPECT_EQ(encodeStream(row.bytes), row.text);
        std::ostringstream output;
        base64::encode(row.bytes, output);
        EXPECT_EQ(output.str(), row.text);
    }
}

TEST(Base64Encode, MatchesReferenceAcrossBlockBoundaries) {
    // Sizes around the 3-byte group, the 1536-byte and 3072-byte steps of the stream forms, and larger runs up to
    // results big enough for huge pages.
    const std::size_t sizes[] = {1,    2,    3,    4,    5,    1535,   1536,
                                 1537, 3071, 3072, 3073, 3074, 4095,   4096,
                                 4097, 6144, 9215, 9216, 9217, 100003, (std::size_t{5} << 20) + 1};
    // The size also serves as the seed, so each size has its own bytes, and the trace alone is
    // enough to reproduce a failure.
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        const std::string expected = referenceEncode(bytes);
        EXPECT_EQ(base64::encode(bytes), expected);
        EXPECT_EQ(encodeStream(bytes), expected);
        std::ostringstream output;
        base64::encode(bytes, output);
        EXPECT_EQ(output.str(), expected);
        EXPECT_EQ(base64::decode(expected), bytes);
        // 4096 characters stand for 3072 bytes. A size of 3073 encodes to 4100 characters and is
        // fed as 4096 and then 4, which leaves the padded group alone in the last piece.
        EXPECT_EQ(piecesOf<base64::PieceDecoder>(expected, 4096), bytes);
    }
}

// Includes the zero byte and the values from 0x80 up, where a signed char would go wrong. 256 is 3
// * 85 + 1, so the text also ends in two padding characters.
TEST(Base64Encode, AllByteValuesRoundTrip) {
    std::string bytes;
    // The counter is an int because an unsigned char could not reach 256 and the loop would not
    // end.
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    EXPECT_EQ(base64::encode(bytes), referenceEncode(bytes));
    EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes);
}

// The sink takes 6 characters of a longer result. The encoder stops there without throwing, and
// the stream's badbit is what tells the caller that the text is incomplete.
TEST(Base64Encode, RefusingOutputTruncatesWithoutError) {
    LimitedSink sink(6);
    std::ostream output(&sink);
    EXPECT_NO_THROW(base64::encode(std::string("foobar-and-more"), output));
    EXPECT_EQ(sink.text(), "Zm9vYm");
    EXPECT_TRUE(output.bad());
}

// A text the lenient decoder accepts and the bytes it must give.
struct DecodeCase {
    const char* text;
    const char* bytes;
};

// In "Zh==" the characters stand for 25 and 33, bits 011001 and 100001: the first eight make 0x66,
// "f", and the remaining 0001 is ignored although it is not zero.
const DecodeCase decodable[] = {
    {"", ""},
    {"Zm9vYmFy", "foobar"},
    {"Zg==", "f"},
    {"Zg", "f"},            // padding is not required
    {"Zm8", "fo"},          // two characters of padding missing
    {"Zg==anything", "f"},  // the data ends at the first "="
    {"Zg=!!!\x80", "f"},    // whatever follows is not looked at
    {"=Zm9v", ""},          // "=" first: no data at all
    {"Zh==", "f"},          // leftover bits are dropped unchecked
};

// Pieces of 3 do not line up with the groups of 4, so a group has to be carried from one feed to
// the next.
TEST(Base64Decode, TableInOneTextAndInPieces) {
    for (const auto& row : decodable) {
        SCOPED_TRACE(::testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(base64::decode(row.text), row.bytes);
        EXPECT_EQ(piecesOf<base64::PieceDecoder>(row.text, 3), row.bytes);
    }
}

// The cause is the text made by nestedCause(): the exception's type, then its message.
struct BadCase {
    const char* text;
    const char* cause;
};

// One character left over carries 6 bits, too few for a byte: "Zm9vY" is 30 bits, three bytes and
// 6 bits more. "Zm9vY==" fails in the same way because the data ends at the first "=". In
// "Zm9vY\x80" the bad character is reported, not the length.
const BadCase undecodable[] = {
    {"Z", "length_error: base64: the input ends inside a byte"},
    {"Zm9vY", "length_error: base64: the input ends inside a byte"},
    {"Zm9vY==", "length_error: base64: the input ends inside a byte"},
    {"Zm9v\nYmFy", "invalid_argument: base64: character 0x0a at offset 4 is not in the alphabet"},
    {"Zm9v YmFy", "invalid_argument: base64: character 0x20 at offset 4 is not in the alphabet"},
    {"Zm9vYm!x", "invalid_argument: base64: character 0x21 at offset 6 is not in the alphabet"},
    {"Zm9vY\x80", "invalid_argument: base64: character 0x80 at offset 5 is not in the alphabet"},
    {"\xffZm9", "invalid_argument: base64: character 0xff at offset 0 is not in the alphabet"},
    {"Zm9vYmE-", "invalid_argument: base64: character 0x2d at offset 7 is not in the alphabet"},
    {"Zm9vYm\t=", "invalid_argument: base64: character 0x09 at offset 6 is not in the alphabet"},
};

TEST(Base64Decode, BadInputFailsWithDecodeError) {
    for (const auto& row : undecodable) {
        SCOPED_TRACE(::testing::PrintToString(std::string(row.text)));
        try {
            base64::decode(row.text);
            ADD_FAILURE() << "no error";
        } catch (const base64::DecodeError& e) {
            EXPECT_EQ(e.code(), std::make_error_code(std::errc::illegal_byte_sequence));
            // what() gives the general message of the error code; the detail is in the nested
            // cause checked next.
            EXPECT_EQ(std::string(e.what()), std::make_error_code(std::errc::illegal_byte_sequence).message());
            EXPECT_EQ(nestedCause(e), row.cause);
            // Boost attaches the file name when an error is thrown through its throwing macro, so
            // this checks that the place of the throw is recorded.
            EXPECT_NE(boost::get_error_info<boost::throw_file>(e), nullptr);
        }
    }
}

// The text cut anywhere, and fed a character at a time, decodes to what the whole text gives, and fails as it does
// (with the same cause, offsets counted across the pieces).
TEST(Base64Decode, PiecesDecodeAsTheWholeText) {
    // A pointer to the helper with its decoder type fixed, which keeps the calls below short.
    const auto inPieces = piecesOf<base64::PieceDecoder>;
    // 2102 bytes are 700 full groups and 2 bytes, so the text has 2804 characters and ends in a
    // single "=".
    const std::string longer = base64::encode(randomBytes(3 * 700 + 2, 5));
    std::vector<std::string> texts{longer};
    for (const auto& row : decodable) {
        texts.emplace_back(row.text);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text.substr(0, 16)));
        // 3 and 7 share no factor with 4, so over a long text their cuts fall at every place
        // within a group. The size plus one feeds the text in one piece and stays above 0 for the
        // empty text.
        for (const std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{7}, text.size() + 1}) {
            EXPECT_EQ(inPieces(text, cut), base64::decode(text)) << cut;
        }
    }
    for (const auto& row : undecodable) {
        SCOPED_TRACE(::testing::PrintToString(std::string(row.text)));
        try {
            inPieces(row.text, 2);
            ADD_FAILURE() << "no error";
        } catch (const base64::DecodeError& e) {
            EXPECT_EQ(nestedCause(e), row.cause);
        }
    }
    // Once finished, or after a failure, the decoder starts afresh.
    base64::PieceDecoder decoder;
    std::string bytes;
    // The bad character is reported by feed() itself, without waiting for finish(). The bytes are
    // cleared afterwards because the failed call may have added some.
    EXPECT_THROW(decoder.feed("Zm!", bytes), base64::DecodeError);
    decoder.reset();
    bytes.clear();
    decoder.feed("Zm9v", bytes);
    decoder.finish(bytes);
    // No reset() in between: finish() alone has to make the decoder ready, and the output is
    // appended, giving "foo" and then "f".
    decoder.feed("Zg", bytes);
    decoder.finish(bytes);
    EXPECT_EQ(bytes, "foof");
}

// The rule a document's or a message's text is read by: a well-formed text gives its bytes however it is cut into
// pieces, and any other text fails wherever the cuts fall, with the reason; where decode() stops at the first "=" and
// takes "Zg==Zg==" for "f", the whole text is refused. The empty text is no bytes.
TEST(Base64WholeDecoder, TakesTheWholeTextOrRefusesItWhereverItIsCut) {
    // The same helper with the strict decoder, which is held to the rule above for each cut.
    const auto inPieces = piecesOf<base64::WholeDecoder>;
    // Cuts of 1 to 5 place a boundary at every position of a group, including between two padding
    // characters.
    const std::size_t cuts[] = {1, 2, 3, 4, 5, 1000};
    for (const auto& row : korvo::plugin::testsupport::wellFormedBase64()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(base64::decodeWhole(row.text), row.bytes);
        for (const std::size_t cut : cuts) {
            EXPECT_EQ(inPieces(row.text, cut), row.bytes) << cut;
        }
    }
    for (const auto& row : korvo::plugin::testsupport::malformedBase64()) {
        SCOPED_TRACE(row.what);
        EXPECT_THROW(base64::decodeWhole(row.text), base64::DecodeError);
        for (const std::size_t cut : cuts) {
            EXPECT_THROW(inPieces(row.text, cut), base64::DecodeError) << cut;
        }
    }
    EXPECT_EQ(base64::decodeWhole(""), "");

    // Some of these pass the lenient decoder: "Zm9" gives "fo" there and "Zg==Zg==" gives "f",
    // while here both are refused. "Zm9vYg=" has seven characters, so its padding stops one short
    // of a full group.
    const struct {
        const char* text;
        const char* reason;
    } reasons[] = {
        {"Zg==Zg==", "base64: text after the padding"},
        {"Zm9", "base64: shorter than four characters"},
        {"Zm9vY===", "base64: padding that does not end a group of four"},
        {"Zm9vYg=", "base64: padding that does not end a group of four"},
        {"Zm9vY", "base64: the input ends inside a byte"},
        {"Zm9v!", "base64: character 0x21 at offset 4 is not in the alphabet"},
        {"Zm9v\nYmFy", "base64: a blank or a line break inside the text"},
        {"Zg==\t=", "base64: a blank or a line break inside the text"},
        {" \n", "base64: shorter than four characters"},
    };
    for (const auto& row : reasons) {
        try {
            base64::decodeWhole(row.text);
            ADD_FAILURE() << "no error: " << row.text;
        } catch (const base64::DecodeError& e) {
            EXPECT_EQ(base64::reason(e), row.reason) << row.text;
            // Cuts off the type name in front of the first ": ". If there were no cause, find()
            // would give npos, and adding 2 wraps to 1, so the comparison would fail on "none>"
            // instead of throwing.
            EXPECT_EQ(nestedCause(e).substr(nestedCause(e).find(": ") + 2), row.reason) << row.text;
        }
    }

    // After a failure and after each text, the decoder starts afresh.
    base64::WholeDecoder decoder;
    std::string bytes;
    // Text after the padding is refused as soon as it is fed, in the same piece here.
    EXPECT_THROW(decoder.feed("Zg==Z", bytes), base64::DecodeError);
    decoder.reset();
    bytes.clear();
    decoder.feed("Zm9v", bytes);
    decoder.finish(bytes);
    decoder.feed("Zg=", bytes);
    // "Zg=" can be judged only at the end, since another "=" might still follow. The failed
    // finish() also starts the decoder afresh, so no reset() comes before the next feed, and the
    // final "foof" shows that this text added no bytes.
    EXPECT_THROW(decoder.finish(bytes), base64::DecodeError);
    decoder.feed("Zg==", bytes);
    decoder.finish(bytes);
    EXPECT_EQ(bytes, "foof");
}

// The rows of the shared table that a tool wrote are what base64, openssl base64 and Python's encodebytes write for
// their bytes, line ends and wrapping included.
TEST(Base64Texts, TheToolsRowsAreWhatTheToolsWrite) {
    korvo::plugin::testsupport::TempDir dir;
    const auto bytesFile = dir.path() / "bytes";
    const auto textFile = dir.path() / "text";
    // Counts the rows actually compared, so that the test cannot pass by skipping them all.
    std::size_t judged = 0;
    for (const auto* table :
         {&korvo::plugin::testsupport::wellFormedBase64(), &korvo::plugin::testsupport::malformedBase64()}) {
        for (const auto& row : *table) {
            if (row.tool.empty()) {
                continue;
            }
            SCOPED_TRACE(row.what);
            korvo::plugin::testsupport::writeFile(bytesFile, row.bytes);
            // The first element of the row's tool is the program and the rest are its arguments;
            // the file with the bytes goes last.
            std::vector<std::string> args(row.tool.begin() + 1, row.tool.end());
            args.push_back(bytesFile.string());
            korvo::plugin::testsupport::ChildOptions options;
            options.output = textFile;
            // Errors go to a file of their own, because a warning mixed into the output would
            // spoil the comparison; that file is shown if the tool fails.
            options.errorsToOutput = false;
            options.errors = dir.path() / "errors";
            // Without this a tool that ignored the file argument could sit waiting for input.
            options.noInput = true;
            korvo::plugin::testsupport::ChildProcess tool;
            ASSERT_EQ(tool.start(row.tool.front(), args, {}, options), 0);
            // The wait is limited to 30 seconds and gives an empty result when the time runs out,
            // hence the assertion before the status is used.
            const auto status = tool.wait(std::chrono::seconds(30));
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(status->exitCode, 0) << korvo::plugin::testsupport::readFile(dir.path() / "errors");
            EXPECT_EQ(korvo::plugin::testsupport::readFile(textFile), row.text);
            ++judged;
        }
    }
    EXPECT_EQ(judged, 10u);
}

// 6000 bytes encode to 8000 characters. With a cut of 4096 the bad one sits at index 904 of the
// second piece, and the error must still say 5000; the other cut is the whole text, for
// comparison.
TEST(Base64Decode, ErrorOffsetCountsAcrossPieces) {
    std::string text = base64::encode(randomBytes(3 * 2000, 7));
    text[5000] = '*';
    for (const std::size_t cut : {std::size_t{4096}, text.size()}) {
        try {
            piecesOf<base64::PieceDecoder>(text, cut);
            ADD_FAILURE() << "no error, cut " << cut;
        } catch (const base64::DecodeError& e) {
            EXPECT_EQ(nestedCause(e), "invalid_argument: base64: character 0x2a at offset 5000 is not in the alphabet")
                << cut;
        }
    }
}

// n limits how many characters are examined; it does not set how long the text must be.
struct LikelyCase {
    const char* text;
    std::size_t n;
    bool expected;
};

// The minimum of four applies to the text and not to n: nine characters with n = 3 pass, and so do
// four with n = 0. The literal with \x80 is split because a "d" right after it would be read as
// one more hex digit.
const LikelyCase likelyTexts[] = {
    {"abc", 10, false},   // shorter than 4
    {"Zg==", 10, false},  // "=" is not accepted
    {"Zm9vYmFy", 10, true},
    {"Zm9v YmFy", 3, true},  // only 3 characters are looked at
    {"Zm9v YmFy", 10, false},
    {"Zm9v\r\nYmFy", 10, true},
    {"abcd", 0, true},
    {"ab\x80"
     "d",
     10, false},
    {"", 10, false},
};

TEST(Base64Likely, TextTable) {
    for (const auto& row : likelyTexts) {
        SCOPED_TRACE(::testing::PrintToString(std::string(row.text)) + " n=" + std::to_string(row.n));
        EXPECT_EQ(base64::likely(row.text, row.n), row.expected);
    }
}

// Unlike the text form, the stream form answers false for n below 4, since it judges by the bytes
// it has read.
struct LikelyStreamCase {
    std::string content;
    std::size_t skip;  // bytes read before probing
    std::size_t n;
    bool expected;
};

TEST(Base64Likely, StreamTableRestoresPositionAndState) {
    const std::string longValid(250, 'Q');
    const LikelyStreamCase rows[] = {
        {"Zm9vYmF", 0, 10, true},   // 7 valid bytes
        {"Zm9", 0, 10, false},      // 3 bytes
        {"Zm9vYmFy", 0, 0, false},  // n = 0
        {"Zm9vYmFy", 0, 3, false},  // fewer than 4 bytes read
        {"Zm9v\nYmFy", 0, 10, true},
        {"Zm9v!YmFy", 0, 10, false},
        {"Zm9v!YmFy", 0, 4, true},         // the bad byte is beyond n
        {"xx!!Zm9vYm", 4, 10, true},       // probes from the current position
        {longValid, 0, 250, true},         // several blocks of 100
        {longValid + "!", 0, 251, false},  // the bad byte is in the last block
        {longValid + "!", 0, 250, true},
        {std::string(101, 'A'), 0, 1000, true},  // a short last block ends the probe
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content.substr(0, 20) + " n=" + std::to_string(row.n));
        std::istringstream input(row.content);
        // Moves past the skipped bytes, so the probe starts in the middle of the stream and has to
        // come back to this place, not to the beginning.
        input.seekg(static_cast<std::streamoff>(row.skip));
        EXPECT_EQ(base64::likely(input, row.n), row.expected);
        // Several rows run into the end of the input, which sets eof and fail bits; a caller must
        // not see them afterwards.
        EXPECT_TRUE(input.good());
        EXPECT_EQ(input.tellg(), std::streampos(static_cast<std::streamoff>(row.skip)));
        std::string rest;
        // None of the contents holds a zero byte, so using it as the delimiter reads everything
        // left, line breaks included.
        std::getline(input, rest, '\0');
        EXPECT_EQ(rest, row.content.substr(row.skip));
    }
}

TEST(Base64Likely, StreamAtEndOrFailedAnswersFalseAndIsCleared) {
    std::istringstream input("Zm9vYmFy");
    std::string all;
    // Reading the single word runs to the end and sets eofbit, which is the state under test.
    input >> all;
    ASSERT_TRUE(input.eof());
    EXPECT_FALSE(base64::likely(input, 10));
    EXPECT_TRUE(input.good());

    std::istringstream failed("Zm9vYmFy");
    failed.setstate(std::ios_base::failbit);
    EXPECT_FALSE(base64::likely(failed, 10));
    EXPECT_TRUE(failed.good());

    // A stream that throws on a short read still gets an answer and its position back.
    std::istringstream throwing("Zm9vYmF");
    // Asking for 10 bytes when 7 are left sets both of these bits, so the read inside the probe
    // throws; the answer must still come from the 7 valid bytes.
    throwing.exceptions(std::ios_base::failbit | std::ios_base::eofbit);
    EXPECT_TRUE(base64::likely(throwing, 10));
    EXPECT_EQ(throwing.tellg(), std::streampos(0));
    FailingInput source("Zm9v");
    std::istream broken(&source);
    broken.exceptions(std::ios_base::badbit);
    // With badbit turned into an exception, the probe has to answer false itself; an exception
    // that got out would fail the test.
    EXPECT_FALSE(base64::likely(broken, 10));
}

TEST(StreamFilters, CounterCountsWhatPassesByReference) {
    filter::Counter reading;
    {
        io::filtering_istream chain;
        // A filtering stream keeps a copy of the filter it is given. boost::ref makes it use this
        // object, without which count() would stay at 0 here.
        chain.push(boost::ref(reading));
        std::istringstream source(std::string(10000, 'z'));
        chain.push(source);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string text((std::istreambuf_iterator<char>(chain)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.size(), 10000u);
    }
    EXPECT_EQ(reading.count(), 10000u);

    filter::Counter writing;
    std::ostringstream sink;
    {
        io::filtering_ostream chain;
        chain.push(boost::ref(writing));
        chain.push(sink);
        chain << std::string(5000, 'q');
    }
    EXPECT_EQ(writing.count(), 5000u);
    EXPECT_EQ(sink.str().size(), 5000u);
}

}  // namespace
