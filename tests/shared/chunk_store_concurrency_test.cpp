/*
 * Runs several chunk stores over one catalog folder at once, with identical message and file ids,
 * and checks that each still joins its own document. Four workers send complete requests round
 * after round while a further thread keeps opening stores, leaving a join unfinished and closing
 * them. Workers report through an atomic counter, and the shared log capture is searched for
 * checksum results. The temporary folder and the log outlive the threads, which are joined before
 * the final checks.
 */
#include "shared/base64.h"
#include "shared/chunk_store.h"
#include "shared/json/binding.h"

#include "chunk_store_support.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {
namespace {

using namespace chunktest;
namespace fs = boost::filesystem;

// What one connection sends: the same message ids and file ids as every other connection, its own content.
std::vector<Piece> requestOf(int connection, int round, std::string* document, std::string* digest) {
    // The text names connection and round, so no two requests share content or digest. It comes to
    // 320 or 321 bytes, which is 428 base64 characters: six pieces of 64 and one of 44.
    const std::string text = base64::encode("connection " + std::to_string(connection) + " round " +
                                            std::to_string(round) + std::string(300, static_cast<char>('a' + round)));
    std::vector<std::string> content;
    for (std::size_t i = 0; i < text.size(); i += 64) {
        content.push_back(text.substr(i, 64));
    }
    *document = base64::decode(text);
    *digest = md5Hex(text);
    // The brackets of the surrounding JSON array travel as chunks without a file id. With head,
    // seven content pieces and tail, a request has 11 chunks.
    std::vector<Piece> pieces{{"[", {}}};
    for (auto& piece : documentPieces(
             "shared-file", R"({"name":"doc.bin","contentEncoding":"base64","hash":{"value":")" + *digest + R"("},)",
             content)) {
        pieces.push_back(piece);
    }
    pieces.push_back({"]", {}});
    return pieces;
}

TEST(ChunkStoreConcurrency, ConnectionsJoinAtOnceWhileOthersOpenAndClose) {
    constexpr int connections = 4;
    constexpr int rounds = 15;
    testsupport::TempDir temp;
    const fs::path root = temp.path() / "catalog";
    LogCapture log;
    // The host logs on its main thread before it serves anyone; so does this test, before its threads start.
    boost::log::trivial::logger::get();

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread churn([&] {
        // Connections that open, store a chunk, clear and close again all the time.
        for (int i = 0; !done; ++i) {
            ChunkStore passing(root);
            // Chunk 1 of 3 is the only one sent, so this join never completes. Every third store
            // is cleared explicitly; the others go out of scope with the join still open.
            passing.join(makeChunk("same-id", "1", "3", "passing through", "shared-file"));
            if (i % 3 == 0) {
                passing.clear();
            }
        }
    });

    std::vector<std::thread> workers;
    for (int c = 0; c < connections; ++c) {
        // c is captured by value because the loop changes it while the threads run; everything
        // else is shared by reference.
        workers.emplace_back([&, c] {
            ChunkStore store(root);
            for (int round = 0; round < rounds; ++round) {
                std::string document;
                std::string digest;
                const auto chunks = makeChunks("same-id", requestOf(c, round, &document, &digest));
                MessagePtr whole;
                for (const auto& chunk : chunks) {
                    // Each join overwrites the result, so whole ends up as what the last chunk
                    // returned.
                    whole = store.join(chunk);
                }
                const auto records = json_dto::from_json<std::vector<FileInfoEx>>(whole->method.data);
                // The digest is that of the base64 text as sent, not of the decoded file. Being
                // unique to this connection and round, it ties the log line to this very request.
                if (records.size() != 1 || readFile(records[0].path) != document ||
                    !log.contains(Severity::info, "chunk store: checksums for uuid: shared-file equal, value: " +
                                                      digest + ", algorithm: ")) {
                    ++failures;
                }
                // Comes after the file has been read back; the same store then takes the same ids
                // again in the next round.
                store.clear(whole);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Set only once all workers have finished, so stores keep opening and closing during their
    // whole run.
    done = true;
    churn.join();

    EXPECT_EQ(failures.load(), 0);
    for (const auto& line : log.texts()) {
        EXPECT_EQ(line.find("not equal"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace korvo::plugin
