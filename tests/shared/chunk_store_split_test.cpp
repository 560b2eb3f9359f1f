/*
 * Checks how a chunk store cuts a long reply into numbered pieces and how it predicts their size.
 * Replies are built to an exact JSON length, split, and the pieces' results joined again to
 * compare with the original. The cases cover the lengths where the piece count changes, a reply
 * whose bulk is not in the result, cuts that would fall inside a UTF-8 character, and the byte
 * estimate of splitSize.
 */
#include "shared/chunk_store.h"

#include "shared/json/binding.h"

#include "chunk_store_support.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

using namespace chunktest;

// A reply whose JSON text has exactly `length` bytes, padded through its result (or through its error field).
MessagePtr replyOfLength(std::size_t length, bool padResult = true) {
    auto reply = boost::make_shared<format::Message>();
    reply->id = "reply-7";
    reply->module.type = "crypto";
    reply->method.type = "signature";
    reply->code = "0";
    reply->meta.userAgent = R"({"agent":"test"})";
    // Measures the JSON with result and error still empty. The padding letter needs no escaping,
    // so each one adds exactly one byte. The length asked for must not be below this bare size, or
    // the unsigned subtraction wraps.
    const std::size_t bare = json_dto::to_json(*reply).size();
    (padResult ? reply->method.result : reply->error) = std::string(length - bare, 'r');
    EXPECT_EQ(json_dto::to_json(*reply).size(), length);
    return reply;
}

// Well-formed UTF-8: every lead byte followed by exactly its continuation bytes.
bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 0xD1 >> 5 is 6, so two bytes; 0xE2 >> 4 is
        // 0xE, so three; 0xF0 >> 3 is 0x1E, so four. A continuation byte such as 0x82 matches none
        // and yields 0.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // Catches both sides of a bad cut: a piece starting inside a character has no valid lead,
        // and one ending inside it runs past the text.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

class ChunkStoreSplitTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    // Must stay declared after temp: members are built in order and destroyed in reverse, so the
    // folder exists before the store and outlasts it.
    ChunkStore store{temp.path() / "catalog"};
};

TEST_F(ChunkStoreSplitTest, CutsAtTheExactSizes) {
    struct Case {
        std::size_t length;
        std::size_t pieces;
    };
    // The counts fit pieces of 1047552 bytes, 1024 less than 1048576: 2095104 is exactly two of
    // them, and one byte more needs a third. A reply of 1048575 exceeds one such piece but is
    // still sent whole, as splitting begins at 1048576.
    for (const Case c : {Case{1048575, 1}, Case{1048576, 2}, Case{2095104, 2}, Case{2095105, 3}, Case{3000000, 3}}) {
        const auto reply = replyOfLength(c.length);
        const std::string result = reply->method.result;
        const auto pieces = store.split(reply);
        ASSERT_EQ(pieces.size(), c.pieces) << c.length;
        if (c.pieces == 1) {
            // Compares pointers: the very same message object comes back, with no chunk numbers
            // set.
            EXPECT_EQ(pieces.front(), reply) << "a small reply goes out as it is";
            EXPECT_EQ(pieces.front()->meta.chunks, "");
            continue;
        }
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto& piece = *pieces[i];
            EXPECT_EQ(piece.meta.chunk, std::to_string(i + 1));
            EXPECT_EQ(piece.meta.chunks, std::to_string(c.pieces));
            EXPECT_EQ(piece.id, "reply-7");
            EXPECT_EQ(piece.method.type, "signature");
            EXPECT_EQ(piece.meta.userAgent, reply->meta.userAgent);
            // Even with its chunk numbers added, a piece stays below the length at which it would
            // have to be split itself.
            EXPECT_LT(json_dto::to_json(piece).size(), ChunkStore::splitThreshold);
            joined += piece.method.result;
        }
        EXPECT_EQ(joined, result) << c.length;
    }
}

TEST_F(ChunkStoreSplitTest, EmptyResultGivesPiecesWithEmptyResults) {
    // The bulk sits in the error field. The piece count follows the whole JSON length, yet only
    // the result is cut, so both pieces repeat the full error.
    const auto reply = replyOfLength(2000000, false);
    const auto pieces = store.split(reply);
    ASSERT_EQ(pieces.size(), 2u);
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece->method.result, "");
        EXPECT_EQ(piece->error, reply->error);
    }
}

TEST_F(ChunkStoreSplitTest, PiecesEndOnCharacterBoundaries) {
    // Two-, three- and four-byte characters in a pattern that puts many cut points inside characters.
    const std::string unit =
        "\xD1\x8F\xE2\x82\xAC\xF0\x9F\x94\x91"
        "a";
    // The unit is 10 bytes long, and each shift moves its characters by one byte against the cut
    // points. Its final "a" is a separate literal because directly after \x91 it would be read as
    // part of the hex escape.
    for (std::size_t shift = 0; shift < 4; ++shift) {
        auto reply = replyOfLength(1048576);
        std::string result(shift, 'x');
        while (result.size() < 3100000) {
            result += unit;
        }
        reply->method.result = result;
        const auto pieces = store.split(reply);
        // The result is 3100000 bytes plus the shift; with the other fields this stays under three
        // pieces of 1047552, or 3142656.
        ASSERT_EQ(pieces.size(), 3u);
        std::string joined;
        for (const auto& piece : pieces) {
            EXPECT_TRUE(validUtf8(piece->method.result)) << "shift " << shift << ", piece " << piece->meta.chunk;
            joined += piece->method.result;
        }
        // Moving a cut to a character boundary must neither drop nor repeat bytes.
        EXPECT_EQ(joined, result);
    }
}

TEST_F(ChunkStoreSplitTest, SplitSizeCountsTheFieldsThatEveryPieceRepeats) {
    struct Case {
        std::size_t length;
        bool padResult;
    };
    // Small and large results, and a large error that every piece carries again.
    for (const Case c : {Case{1000, true}, Case{1048576, true}, Case{3000000, true}, Case{2000000, false}}) {
        const auto reply = replyOfLength(c.length, c.padResult);
        // Computed from the reply alone, before it is split, then held against the pieces really
        // produced.
        const ChunkStore::SplitSize size = ChunkStore::splitSize(*reply);
        const auto pieces = store.split(reply);
        std::size_t sent = 0;
        for (const auto& piece : pieces) {
            sent += json_dto::to_json(*piece).size();
        }
        EXPECT_EQ(size.pieces, pieces.size()) << c.length;
        // The estimate may never be too low and may exceed the real total by at most two bytes a
        // piece, so by 4 for two pieces. In the error case that total is about 4000000, twice the
        // reply's length.
        EXPECT_GE(size.bytes, sent) << c.length;
        EXPECT_LE(size.bytes, sent + 2 * size.pieces) << c.length;
    }
}

}  // namespace
}  // namespace korvo::plugin
