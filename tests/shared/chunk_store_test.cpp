/*
 * Exercises ChunkStore, which keeps the numbered chunks of a message in files and hands the whole
 * message back when the last one arrives. Most tests build records with makeChunk or makeChunks,
 * feed them to the store and check the returned record, the files on disk and the captured log
 * lines. Each fixture has its own temporary folder with the store's root inside, so tests share no
 * catalogue. Folders are removed in the background, so a check for a vanished folder polls with
 * waitUntil or calls awaitRemovals first. Expected failures are told apart by numeric application
 * code or by exception type.
 */
#include "shared/chunk_store.h"
#include "shared/file_io.h"

#include "process/exception.h"
#include "shared/base64.h"
#include "shared/config_tools.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"
#include "shared/path_registry.h"
#include "shared/tools.h"

#include "chunk_store_support.h"
#include "testsupport/base64_texts.h"
#include "testsupport/deep_json.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;
using namespace chunktest;
using exception::ApplicationErrors;

// The registry reads HOME once per process: point it at a private folder before any test asks.
class HomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Held as a member because the folder has to outlive SetUp: HOME points at it until the
        // last test has ended.
        home_ = std::make_unique<testsupport::TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<testsupport::TempDir> home_;
};

// Runs during static initialisation, before RUN_ALL_TESTS, so SetUp comes ahead of the first test.
// googletest takes ownership of the raw pointer, so nothing here deletes it. The variable exists
// only to make the call happen at namespace scope.
[[maybe_unused]] const auto* const homeEnvironment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

// Gives the number inside a thrown ApplicationException, or 0 when the action returns normally.
// Any other exception type passes through and fails the test, so an expected 20015 can't be met
// by, say, a std::out_of_range.
int applicationCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const exception::ApplicationException& e) {
        return e.code().value();
    }
    return 0;
}

// Lists the direct children only, as full paths and in no fixed order, so the tests compare the
// result with a vector of a single entry at most. A missing folder gives an empty list, the same
// as an empty one.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    if (fs::exists(folder)) {
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            entries.push_back(it->path());
        }
    }
    return entries;
}

// Uses lstat so that a symbolic link would show its own mode and not its target's. The mask keeps
// the setuid, setgid and sticky bits too, so a comparison with 0700 also fails when one of those
// is set.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class ChunkStoreTest : public ::testing::Test {
protected:
    // Feeds the chunks in order; every chunk but the last must leave the message incomplete.
    MessagePtr joinAll(const std::vector<MessagePtr>& chunks, ChunkStore* on = nullptr) {
        // A null `on` selects the fixture's own store.
        ChunkStore& target = on ? *on : store;
        // Written as i + 1 < size() so that the unsigned subtraction can't wrap. The list must
        // still hold at least one chunk, because back() below needs it.
        for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
            EXPECT_EQ(target.join(chunks[i]), nullptr) << "chunk " << i + 1;
        }
        return target.join(chunks.back());
    }

    // The order of these three members matters: root is built from temp and store from root, and
    // destruction runs in reverse, so the store goes before the folder it works in.
    testsupport::TempDir temp;
    fs::path root = temp.path() / "catalog";
    ChunkStore store{root};
};

TEST_F(ChunkStoreTest, UnchunkedMessagesComeBackWithoutTouchingTheDisk) {
    // An empty count and a count of 1 both mean that there is nothing to join, so the very same
    // record comes back at once.
    for (const std::string chunks : {"", "1"}) {
        auto message = makeChunk("m", "", chunks, "payload");
        EXPECT_EQ(store.join(message), message);
        EXPECT_EQ(message->method.data, "payload");
    }
    EXPECT_TRUE(entriesOf(store.storePath()).empty());
}

TEST_F(ChunkStoreTest, FirstChunkMakesPrivateFolderAndChunkFile) {
    EXPECT_EQ(store.join(makeChunk("m1", "1", "3", "abc")), nullptr);
    EXPECT_EQ(store.join(makeChunk("m2", "1", "3", "abc", "7c1e")), nullptr);

    const fs::path first = store.storePath() / "m1" / "1.3.data";
    EXPECT_EQ(readFile(first), "abc");
    EXPECT_TRUE(fs::is_regular_file(store.storePath() / "m2" / "1.3.7c1e"));
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(store.storePath()), 0700u);
    EXPECT_EQ(modeOf(store.storePath() / "m1"), 0700u);
    EXPECT_EQ(modeOf(first), 0600u);
}

// Twelve chunks are needed to show the order: as text "10.12.data" sorts before "2.12.data", so
// joining by file name would scramble the body.
TEST_F(ChunkStoreTest, JoinsTwoAndManyChunksInNumericOrder) {
    const std::string body = R"({"data":"0123456789abcdefghijklmnopqrstuvwxyz","more":"text","and":"some more text"})";
    for (std::size_t count : {2u, 12u}) {
        for (const std::string encoding : {"", "binary", "base64"}) {
            const std::string id = "msg-" + std::to_string(count) + encoding;
            std::vector<MessagePtr> chunks;
            // Rounded up so that `count` parts always cover the body. Its 84 bytes give a step of
            // 42 for two chunks and 7 for twelve.
            const std::size_t step = (body.size() + count - 1) / count;
            for (std::size_t i = 0; i < count; ++i) {
                const std::string part = body.substr(i * step, step);
                // Each part is encoded on its own. A 7-byte part becomes 12 characters ending in
                // "==", so the store has to decode chunk by chunk; the concatenated texts would
                // carry padding in the middle.
                chunks.push_back(makeChunk(id, std::to_string(i + 1), std::to_string(count),
                                           encoding == "base64" ? base64::encode(part) : part, {}, encoding));
            }
            const auto whole = joinAll(chunks);
            ASSERT_NE(whole, nullptr);
            EXPECT_EQ(whole, chunks.back()) << "the last chunk's record carries the joined data";
            EXPECT_EQ(whole->method.data, body) << count << " chunks, encoding " << encoding;
            // The chunk fields are emptied in the joined record, so it no longer looks like a part
            // of something. The transfer encoding stays as sent although the data is already
            // decoded.
            EXPECT_EQ(whole->meta.chunk, "");
            EXPECT_EQ(whole->meta.chunks, "");
            EXPECT_EQ(whole->meta.content.transferEncoding, encoding);
        }
    }
}

TEST_F(ChunkStoreTest, ChunkNumbersCountAsExactTexts) {
    // Must exist before the joins whose lines it is asked about.
    LogCapture log;
    // "01" is not a first chunk, so it opens no catalogue; "3" against "03" is not a last chunk.
    EXPECT_EQ(store.join(makeChunk("m", "01", "03", "a")), nullptr);
    EXPECT_EQ(store.join(makeChunk("m", "3", "03", "c")), nullptr);
    for (const auto& line : log.texts()) {
        EXPECT_EQ(line.find("create catalog"), std::string::npos) << line;
    }
    // Only the exact text "1" opens a catalogue, so the warning appears now, after two joins for
    // the same message that did not log it.
    EXPECT_EQ(store.join(makeChunk("m", "1", "3", "x")), nullptr);
    EXPECT_TRUE(log.contains(Severity::warning,
                             "chunk store: create catalog for chunks: \"" + (store.storePath() / "m").string() + "\""));
}

TEST_F(ChunkStoreTest, Base64ChunkThatDecodesToNothingIsStoredAsReceived) {
    store.join(makeChunk("m", "1", "2", "==", {}, "base64"));
    EXPECT_EQ(readFile(store.storePath() / "m" / "1.2.data"), "==");
}

TEST_F(ChunkStoreTest, WritesChunkLogLines) {
    LogCapture log;
    // The quote in the id is there to show that the log escapes it: m"1 is written as m\"1. The
    // size of 4 is the length of "abcd".
    store.join(makeChunk("m\"1", "1", "2", "abcd"));
    EXPECT_TRUE(log.contains(Severity::info, "chunk store: write chunk id: \"m\\\"1\", file: \"1.2.data\", size: 4"));
    store.join(makeChunk("m\"1", "2", "2", "ef"));
    EXPECT_TRUE(log.contains(Severity::info, "chunk store: got last chunk: 2, real chunks count: 2"));
}

// A request with one embedded document between two plain runs: {"documents":[<record>]}.
struct DocumentRequest {
    // 67 bytes long, which encode to 92 base64 characters ending in "==". Cut every 28, that makes
    // four content pieces (28, 28, 28, 8), while the plain text makes three (28, 28, 11).
    std::string document = "The quick brown fox jumps over the lazy dog, twice over and again. ";
    std::vector<std::string> content;
    std::vector<Piece> pieces;

    // The hash value goes into the record exactly as given, right or wrong, and the content does
    // not depend on it.
    DocumentRequest(const std::string& fileId, const std::string& hashValue, bool base64Content = true) {
        const std::string text = base64Content ? base64::encode(document) : document;
        for (std::size_t i = 0; i < text.size(); i += 28) {
            content.push_back(text.substr(i, 28));
        }
        // The head breaks off after a comma: it is an unfinished record that becomes valid JSON
        // only with the content and the tail that follow it.
        const std::string head = R"({"id":"d1","name":"report.txt","contentEncoding":")" +
                                 std::string(base64Content ? "base64" : "binary") +
                                 R"(","hash":{"algorithm":"md5","value":")" + hashValue + R"("},)";
        // This piece and the closing one carry no file id, unlike the document's pieces between
        // them. That change of id is what marks the group's borders.
        pieces.push_back({R"({"documents":[)", {}});
        for (auto& piece : documentPieces(fileId, head, content)) {
            pieces.push_back(piece);
        }
        pieces.push_back({"]}", {}});
    }

    // The content as sent, so base64 text where the request uses base64, and not the decoded
    // document. The digest in the tests is taken over this text.
    std::string contentText() const {
        std::string all;
        for (const auto& part : content) {
            all += part;
        }
        return all;
    }
};

// Cuts off the 14 characters of the prefix and the 2 of the closing "]}" and parses what is left.
// Uses EXPECT because googletest's ASSERT macros need a function returning void. The text must
// have at least two characters, or size() - 2 wraps and substr throws.
FileInfoEx onlyDocument(const std::string& joined) {
    const std::string prefix = R"({"documents":[)";
    EXPECT_EQ(joined.compare(0, prefix.size(), prefix), 0) << joined;
    EXPECT_EQ(joined.substr(joined.size() - 2), "]}") << joined;
    return json_dto::from_json<FileInfoEx>(joined.substr(prefix.size(), joined.size() - prefix.size() - 2));
}

// The digest is compared as exact text, so the right value in upper case counts as different. A
// mismatch is only logged as a warning: the join still succeeds and the record keeps the value the
// sender gave.
TEST_F(ChunkStoreTest, DocumentGroupGoesToContentFileAndDigestIsCompared) {
    // The hash value can be left empty here, since the digest covers the content pieces only.
    const std::string goodDigest = md5Hex(DocumentRequest("f", {}).contentText());
    std::string upperDigest = goodDigest;
    std::transform(upperDigest.begin(), upperDigest.end(), upperDigest.begin(), ::toupper);
    struct Case {
        std::string value;
        Severity severity;
        std::string line;
    };
    const std::vector<Case> cases = {
        {goodDigest, Severity::info,
         "chunk store: checksums for uuid: f equal, value: " + goodDigest + ", algorithm: md5"},
        {"0123", Severity::warning,
         "chunk store: checksums for uuid: f not equal, expected: 0123, calculated: " + goodDigest +
             ", algorithm: md5"},
        {upperDigest, Severity::warning,
         "chunk store: checksums for uuid: f not equal, expected: " + upperDigest + ", calculated: " + goodDigest +
             ", algorithm: md5"},
    };
    int n = 0;
    for (const auto& c : cases) {
        LogCapture log;
        DocumentRequest request("f", c.value);
        // A new message id per case gives each one a catalogue of its own.
        const auto whole = joinAll(makeChunks("doc" + std::to_string(++n), request.pieces));
        ASSERT_NE(whole, nullptr);

        const FileInfoEx record = onlyDocument(whole->method.data);
        EXPECT_EQ(record.name, "report.txt");
        // "temp" tells the reader of the record that the content is in the file named by path; the
        // inline content is therefore empty.
        EXPECT_EQ(record.contentEncoding, "temp");
        EXPECT_EQ(record.content, "");
        EXPECT_EQ(record.hash.value, c.value);
        // The 1 is the number of the document's group within the message, which names its folder:
        // <message folder>/1/report.txt.
        EXPECT_EQ(fs::path(record.path), store.fileInfoPath(whole, "report.txt", 1));
        EXPECT_EQ(readFile(record.path), request.document) << "content file holds the decoded document";
        EXPECT_EQ(modeOf(record.path), 0600u);
        EXPECT_TRUE(log.contains(c.severity, c.line)) << c.line;
    }
}

// A document's base64 sent in chunks is read whole by the rule the file record reads inline content with: one text
// however the sender cut it (on groups of four, as senders do, or anywhere), or, where a piece ends a group of four
// with its padding or its line end, a text a piece, as a sender writes who encodes each piece on its own, with a tool
// that ends the line or without. A well-formed content file
// holds its bytes, and any other text fails the join with 20022 and says why in the log. The codec alone stopped each
// piece at its first "=", so a piece "Zg==junk" gave "f" and the rest went unsigned.
TEST_F(ChunkStoreTest, Base64ContentInChunksIsReadWholeAsInline) {
    int n = 0;
    // Sends the pieces as the content of one record inside a JSON array and returns the bytes of
    // the resulting content file. A lambda that returns a value can't use ASSERT, so a wrong
    // number of records comes back as "no record", which then fails the caller's comparison.
    const auto joinPieces = [&](const std::vector<std::string>& content) {
        std::vector<Piece> pieces{{"[", {}}};
        for (auto& piece : documentPieces("f", R"({"name":"doc.bin","contentEncoding":"base64",)", content)) {
            pieces.push_back(piece);
        }
        pieces.push_back({"]", {}});
        const auto whole = joinAll(makeChunks("b64-" + std::to_string(++n), pieces));
        const auto records = json_dto::from_json<std::vector<FileInfoEx>>(whole->method.data);
        return records.size() == 1 ? readFile(records[0].path) : std::string("no record");
    };
    // Cuts one text at fixed distances, whatever the group borders, while joinPieces takes pieces
    // that were made elsewhere.
    const auto join = [&](const std::string& text, std::size_t cut) {
        std::vector<std::string> content;
        for (std::size_t at = 0; at < text.size(); at += cut) {
            content.push_back(text.substr(at, cut));
        }
        return joinPieces(content);
    };
    // A cut of 4 keeps base64 groups whole; 1, 3 and 7 split them across pieces, so the decoder
    // has to carry characters over. 1000 leaves a text of up to that length in one piece.
    const std::size_t cuts[] = {1, 3, 4, 7, 1000};
    for (const auto& row : testsupport::wellFormedBase64()) {
        SCOPED_TRACE(row.what);
        for (const std::size_t cut : cuts) {
            EXPECT_EQ(join(row.text, cut), row.bytes) << cut;
        }
        // The sizes cover each kind of ending: one byte encodes with "==", two with "=", three
        // without padding, and five as a full group followed by a padded one.
        for (const std::size_t every : {1, 2, 3, 5}) {
            std::vector<std::string> pieces = testsupport::encodedPieces(row.bytes, every);
            EXPECT_EQ(joinPieces(pieces), row.bytes) << "a text every " << every;
            // Changes the pieces in place, so it has to come after the check without line ends.
            for (std::string& piece : pieces) {
                piece += "\n";
            }
            EXPECT_EQ(joinPieces(pieces), row.bytes) << "a line every " << every;
        }
    }
    for (const auto& row : testsupport::malformedBase64()) {
        SCOPED_TRACE(row.what);
        for (const std::size_t cut : cuts) {
            // Cut just after its padding, a text with more after it is two texts (above).
            if (testsupport::cutEndsAText(row.text, cut)) {
                continue;
            }
            // Created anew for each cut, so that the count of exactly one line below is not raised
            // by the cuts before it.
            LogCapture log;
            EXPECT_EQ(applicationCode([&] { join(row.text, cut); }), 20022) << cut;
            EXPECT_EQ(log.texts("chunk store: content of f is no base64: base64: ").size(), 1u) << cut;
        }
    }
}

// A chunk's data in the transfer encoding "base64" is read whole as well: a well-formed text's chunk file holds its
// bytes, any other text fails with the codec's error and writes no chunk file. Data with no byte before its first "="
// ("=", "==") is kept as received, as the store always kept a chunk that decodes to nothing.
TEST_F(ChunkStoreTest, Base64ChunkDataIsReadWhole) {
    // Runs on through both loops, so no two rows share a message folder.
    int n = 0;
    for (const auto& row : testsupport::wellFormedBase64()) {
        const std::string id = "data-" + std::to_string(++n);
        // The result is dropped because chunk 1 of 2 can't complete the message; only the stored
        // file matters here.
        store.join(makeChunk(id, "1", "2", row.text, {}, "base64"));
        EXPECT_EQ(readFile(store.storePath() / id / "1.2.data"), row.bytes) << row.what;
    }
    for (const auto& row : testsupport::malformedBase64()) {
        const std::string id = "data-" + std::to_string(++n);
        const fs::path chunk = store.storePath() / id / "1.2.data";
        if (row.text.front() == '=') {
            store.join(makeChunk(id, "1", "2", row.text, {}, "base64"));
            EXPECT_EQ(readFile(chunk), row.text) << row.what;
            continue;
        }
        EXPECT_THROW(store.join(makeChunk(id, "1", "2", row.text, {}, "base64")), base64::DecodeError) << row.what;
        // A file left behind by a failed chunk would be counted when the last chunk arrives.
        EXPECT_FALSE(fs::exists(chunk)) << row.what;
    }
}

// With "binary" the pieces are joined unchanged into the content file. The digest value is empty,
// which switches the comparison off, although the record names an algorithm.
TEST_F(ChunkStoreTest, BinaryContentIsCopiedAndDigestNeedsAValue) {
    LogCapture log;
    DocumentRequest request("g", "", false);
    const auto whole = joinAll(makeChunks("doc", request.pieces));
    const FileInfoEx record = onlyDocument(whole->method.data);
    EXPECT_EQ(record.contentEncoding, "temp");
    EXPECT_EQ(readFile(record.path), request.document);
    for (const auto& line : log.texts()) {
        EXPECT_EQ(line.find("checksums"), std::string::npos) << "no digest value, no comparison: " << line;
    }
}

TEST_F(ChunkStoreTest, RecordAfterCommaAndSameNamedDocumentsKeepSeparateFiles) {
    const std::string headA = R"({"name":"same.bin","contentEncoding":"binary",)";
    // The comma that separates the records belongs to the head of the second group, so the store
    // has to set it apart before parsing the record and put it back afterwards.
    const std::string headB = R"(,{"name":"same.bin","contentEncoding":"binary",)";
    std::vector<Piece> pieces{{"[", {}}};
    for (auto& p : documentPieces("a", headA, {"first ", "document"})) {
        pieces.push_back(p);
    }
    for (auto& p : documentPieces("b", headB, {"second ", "one"})) {
        pieces.push_back(p);
    }
    pieces.push_back({"]", {}});
    const auto whole = joinAll(makeChunks("two", pieces));
    ASSERT_NE(whole, nullptr);

    const auto records = json_dto::from_json<std::vector<FileInfoEx>>(whole->method.data);
    ASSERT_EQ(records.size(), 2u) << whole->method.data;
    // Both documents have the same name, so only their separate group folders keep the second from
    // overwriting the first.
    EXPECT_NE(records[0].path, records[1].path);
    EXPECT_EQ(readFile(records[0].path), "first document");
    EXPECT_EQ(readFile(records[1].path), "second one");
    EXPECT_NE(whole->method.data.find(R"("},{")"), std::string::npos) << "comma written back";
}

TEST_F(ChunkStoreTest, ShortGroupsAndTheLastRunAreCopiedByteForByte) {
    // A two-chunk group (head and tail only) and a group that ends the request make no content file.
    const std::vector<Piece> pieces = {
        {"[", {}},       {R"({"name":"x","content":")", "p"},
        {R"("},)", "p"}, {R"({"name":"y","content":")", "q"},
        {"eHl6", "q"},   {R"("}])", "q"},
    };
    // Six chunks in runs of one, two and three. The run "q" has a head, content and a tail but
    // nothing after it, so its "eHl6" stays inline and undecoded.
    const auto whole = joinAll(makeChunks("short", pieces));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->method.data, R"([{"name":"x","content":""},{"name":"y","content":"eHl6"}])");
    for (const auto& entry : entriesOf(store.messagePath(whole))) {
        EXPECT_TRUE(fs::is_regular_file(entry)) << "no group folder expected: " << entry;
    }
}

// A group is a run of neighbouring chunks with the same file id, and an empty id counts like any
// other. Here the three middle chunks share the empty id between two chunks marked "x", so they
// are treated as a document.
TEST_F(ChunkStoreTest, ThreePlainChunksInTheMiddleAreTakenForAGroup) {
    const std::vector<Piece> pieces = {
        {"<", "x"}, {R"({"name":"mid.txt","content":")", {}}, {"middle", {}}, {R"("})", {}}, {">", "x"},
    };
    const auto whole = joinAll(makeChunks("plain", pieces));
    ASSERT_NE(whole, nullptr);
    const fs::path content = store.fileInfoPath(whole, "mid.txt", 1);
    EXPECT_EQ(readFile(content), "middle");
    EXPECT_EQ(whole->method.data.front(), '<');
    EXPECT_EQ(whole->method.data.back(), '>');
    // Drops the one-character "<" and ">" around the record, which would not parse as JSON.
    const auto record = json_dto::from_json<FileInfoEx>(whole->method.data.substr(1, whole->method.data.size() - 2));
    EXPECT_EQ(record.path, content.string());
    EXPECT_EQ(record.contentEncoding, "temp");
}

// The dot also separates the parts of a chunk's file name. With the id "a.b" the log names the
// document "b" and the calculated digest is empty, so the comparison ends in a warning, not in an
// error.
TEST_F(ChunkStoreTest, FileIdWithDotComparesUnderItsTail) {
    LogCapture log;
    DocumentRequest request("a.b", "ffff", false);
    joinAll(makeChunks("dotted", request.pieces));
    EXPECT_TRUE(
        log.contains(Severity::warning,
                     "chunk store: checksums for uuid: b not equal, expected: ffff, calculated: , algorithm: md5"));
}

// Message id, chunk number, chunk count and file id all become parts of a path, so each is tried
// in turn with separators, dot names or a zero byte, and each refusal has the code 20015.
TEST_F(ChunkStoreTest, NamesThatWouldLeaveTheCatalogueAreRejected) {
    struct Case {
        std::string id, chunk, chunks, fileId;
    };
    const std::vector<Case> cases = {
        {"", "1", "2", ""},
        {".", "1", "2", ""},
        {"..", "1", "2", ""},
        {"../up", "1", "2", ""},
        {"a/b", "1", "2", ""},
        {"a\\b", "1", "2", ""},
        {"/abs", "1", "2", ""},
        {std::string("a\0b", 3), "1", "2", ""},
        {"m", "", "2", ""},
        {"m", "..", "2", ""},
        {"m", "1/..", "2", ""},
        {"m", "1", "..", ""},
        {"m", "1", "2/../..", ""},
        {"m", "1", "2", "."},
        {"m", "1", "2", ".."},
        {"m", "1", "2", "../../x"},
        {"m", "1", "2", std::string("x\0", 2)},
    };
    for (const auto& c : cases) {
        auto chunk = makeChunk(c.id, c.chunk, c.chunks, "data", c.fileId);
        EXPECT_EQ(applicationCode([&] { store.join(chunk); }), 20015)
            << "id '" << c.id << "' chunk '" << c.chunk << "' chunks '" << c.chunks << "' file id '" << c.fileId << "'";
        // Clearing by the same bad name must neither throw nor remove a folder outside the
        // message's own. The listings after the loop would show the damage.
        store.clear(chunk);
    }
    // Checked level by level: only the root in the temporary folder, only this store in the root,
    // and nothing in the store.
    EXPECT_EQ(entriesOf(temp.path()), std::vector<fs::path>{root});
    EXPECT_EQ(entriesOf(root), std::vector<fs::path>{store.storePath()});
    EXPECT_TRUE(entriesOf(store.storePath()).empty());
}

TEST_F(ChunkStoreTest, DocumentNamesKeepOnlyTheirBaseName) {
    for (const std::string name : {"../../escape.txt", "C:\\docs\\escape.txt", "/etc/escape.txt"}) {
        // to_json adds the quotes and escapes the backslashes, so the names with "\" reach the
        // store as written here.
        auto pieces = documentPieces("f", R"({"name":)" + json_dto::to_json(name) + ",", {"ab", "cd"});
        // An empty piece without a file id, put after the group because a group that ends the
        // message would be copied inline and get no content file.
        pieces.push_back({"", {}});
        const auto whole = joinAll(makeChunks("n", pieces));
        const auto record = json_dto::from_json<FileInfoEx>(whole->method.data);
        EXPECT_EQ(fs::path(record.path), store.messagePath(whole) / "1" / "escape.txt") << name;
        EXPECT_EQ(readFile(record.path), "abcd");
        store.clear(whole);
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(store.storePath() / "n"); }));
    }
    // These names have no usable base name: after the last separator there is "..", or nothing at
    // all for "dir/".
    for (const std::string name : {"..", "dir/", "a\\.."}) {
        auto pieces = documentPieces("f", R"({"name":)" + json_dto::to_json(name) + ",", {"ab", "cd"});
        pieces.push_back({"", {}});
        const auto chunks = makeChunks("bad", pieces);
        EXPECT_EQ(applicationCode([&] { joinAll(chunks); }), 20015) << name;
        // Any chunk of the message serves for clearing, as they share the id. The next round uses
        // the id "bad" again.
        store.clear(chunks.front());
    }
    EXPECT_EQ(entriesOf(temp.path()), std::vector<fs::path>{root});
}

TEST_F(ChunkStoreTest, SymbolicLinksInsideTheCatalogueAreNotFollowed) {
    const fs::path outside = temp.path() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "1.2.data", "untouched");

    // The link stands where the message's folder would be made, so following it would put the
    // chunk file into the outside folder.
    fs::create_directory_symlink(outside, store.storePath() / "linked");
    EXPECT_EQ(applicationCode([&] { store.join(makeChunk("linked", "1", "2", "evil")); }), 20024);

    fs::create_directory(store.storePath() / "m");
    // Here the folder is real and the link has the exact name of the chunk file. Opening it for
    // writing would replace the text of the target.
    fs::create_symlink(outside / "1.2.data", store.storePath() / "m" / "1.2.data");
    EXPECT_EQ(applicationCode([&] { store.join(makeChunk("m", "1", "2", "evil")); }), 20024);

    EXPECT_EQ(readFile(outside / "1.2.data"), "untouched");
    // Together with the unchanged text this shows that nothing was written through the first link
    // either.
    EXPECT_EQ(entriesOf(outside).size(), 1u);
}

TEST_F(ChunkStoreTest, FailuresLeaveTheStoreUsable) {
    // Fewer files than chunks at the last chunk.
    store.join(makeChunk("gap", "1", "3", "a"));
    // Chunk 2 never came: the last chunk says 3 but only two files exist, so the join fails
    // instead of returning a message with a hole.
    EXPECT_EQ(applicationCode([&] { store.join(makeChunk("gap", "3", "3", "c")); }), 20024);
    EXPECT_TRUE(fs::exists(store.storePath() / "gap" / "1.3.data")) << "the folder stays for a retry";

    // Chunk and count are the same text in these three, which makes each a last chunk, the point
    // where the count is read as a number. "x" is no number, 9999999999 lies above the 32-bit
    // limit of 2147483647, and -1 can be read but fails as a length.
    EXPECT_THROW(store.join(makeChunk("nan", "x", "x", "a")), std::invalid_argument);
    EXPECT_THROW(store.join(makeChunk("big", "9999999999", "9999999999", "a")), std::out_of_range);
    EXPECT_THROW(store.join(makeChunk("neg", "-1", "-1", "a")), std::length_error);

    EXPECT_THROW(store.join(makeChunk("b64", "1", "2", "not base64!", {}, "base64")), base64::DecodeError);
    EXPECT_FALSE(fs::exists(store.storePath() / "b64" / "1.2.data"));

    // A group whose head and tail are not a record.
    const std::vector<Piece> broken = {{"[", {}}, {"{oops", "z"}, {"mid", "z"}, {"tail", "z"}, {"]", {}}};
    EXPECT_THROW(joinAll(makeChunks("broken", broken)), json_dto::ex_t);

    // Uses a new message id, so it shows that the store itself still works and not that a failed
    // message recovered.
    const auto whole = joinAll(makeChunks("after", {{"ok ", {}}, {"then", {}}}));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->method.data, "ok then");
}

// A document's record, the head and the tail of its group, is read by the one parser: nested deeper than any stack,
// whatever the shape, the join fails with the parser's refusal, and the store serves the next transfer.
TEST_F(ChunkStoreTest, ARecordNestedTooDeepFailsItsJoinAlone) {
    int n = 0;
    for (const auto& deep : testsupport::deepJsonTexts()) {
        SCOPED_TRACE(deep.name);
        // The blank tail adds nothing to the head, so the parser sees the deep text itself. The
        // closing "]" keeps the group from being the last run.
        const std::vector<Piece> pieces = {{"[", {}}, {deep.text, "z"}, {"content", "z"}, {" ", "z"}, {"]", {}}};
        try {
            joinAll(makeChunks("deep" + std::to_string(++n), pieces));
            // Reached only if the join returned, which would otherwise pass unnoticed.
            ADD_FAILURE() << "joined";
        } catch (const json_dto::ex_t& e) {
            EXPECT_EQ(e.what(), deep.error());
        }
    }
    const auto whole = joinAll(makeChunks("after", {{"ok ", {}}, {"then", {}}}));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->method.data, "ok then");
}

TEST_F(ChunkStoreTest, WritesThatFallShortAreErrors) {
    const std::string block(40 * 1024, 'x');
    auto pieces = documentPieces("w", R"({"name":"big.txt",)", {block, block, block});
    pieces.push_back({"]", {}});
    // Every write of the transfer fails in turn, the chunk files' and the content file's: each is an error.
    std::size_t failing = 1;
    for (; failing < 100; ++failing) {
        // Lets the write with this number fail. The number goes up each round until the transfer
        // no longer reports 20024, which means it finished without reaching that write.
        io::ScopedWriteFault fault({failing});
        // A fresh id per round keeps the files of a failed transfer out of the next one's count.
        const auto chunks = makeChunks("short-write-" + std::to_string(failing), pieces);
        if (applicationCode([&] { joinAll(chunks); }) != 20024) {
            break;
        }
    }
    EXPECT_GT(failing, pieces.size()) << "every chunk file and the content file are written";
    // Shows that the loop ended by its break and not by running into its limit.
    EXPECT_LT(failing, 100u);
    {
        io::ScopedWriteFault fault({1});
        EXPECT_EQ(applicationCode([&] { store.join(makeChunk("big-chunk", "1", "2", block + block)); }), 20024);
    }
    const auto whole = store.join(makeChunk("after-limit", "1", "1", "fine"));
    EXPECT_EQ(whole->method.data, "fine");
}

TEST_F(ChunkStoreTest, LowDiskFailsOnlyTheRequestConcerned) {
    // Demands more free space than a disk can have, so the space check of this store fails
    // whenever it is made.
    ChunkStore starved(root, std::numeric_limits<std::uint64_t>::max());
    store.join(makeChunk("busy", "1", "2", "kept "));

    // Chunk 2 passes even here and chunk 1 does not: the space check belongs to the first chunk.
    // Its failure also discards what an earlier try had stored for the message, as the wait below
    // confirms.
    starved.join(makeChunk("old", "2", "3", "from an earlier try"));
    EXPECT_EQ(applicationCode([&] { starved.join(makeChunk("old", "1", "3", "x")); }), 20019);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(starved.storePath() / "old"); }));

    // The transfer in the other store, on the same root, is not affected by the refusal.
    const auto whole = store.join(makeChunk("busy", "2", "2", "safe"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->method.data, "kept safe");
}

TEST_F(ChunkStoreTest, OtherStoresComingAndGoingLeaveTransfersAlone) {
    store.join(makeChunk("m", "1", "3", "one "));
    {
        ChunkStore other(root);
        // Same root, same message id, but each store writes under its own storePath, so this chunk
        // can't mix with the transfer around it.
        other.join(makeChunk("m", "1", "2", "other's "));
        store.join(makeChunk("m", "2", "3", "two "));
        other.clear();
        EXPECT_FALSE(fs::exists(other.storePath() / "m"));
    }
    // Building a store sweeps the root for left-over folders. Doing it before the last chunk
    // checks that the sweep spares a transfer in progress.
    ChunkStore later(root);
    const auto whole = store.join(makeChunk("m", "3", "3", "three"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->method.data, "one two three");
}

TEST_F(ChunkStoreTest, NewStoreSweepsLeftOversOfDeadStores) {
    // Shaped like a store's folder, but no living store holds a lock on it; that is what makes it
    // a left-over.
    const fs::path stale = root / "0123456789abcdef";
    fs::create_directories(stale / "m");
    writeFile(stale / "m" / "1.2.data", "left over");
    writeFile(root / "stray-file", "x");

    ChunkStore fresh(root);
    // Polls because the sweep runs in the background and may not be finished when the constructor
    // returns.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(stale) && !fs::exists(root / "stray-file"); }));
    EXPECT_TRUE(fs::exists(store.storePath())) << "a living store's folder is locked and kept";
    EXPECT_TRUE(fs::exists(fresh.storePath()));
}

TEST_F(ChunkStoreTest, ClearRemovesOnlyThatMessageAndAllowsAnImmediateRestart) {
    store.join(makeChunk("a", "1", "2", "a1"));
    store.join(makeChunk("b", "1", "2", "b1"));
    // Only the message id counts for clearing, so the other fields can stay empty.
    store.clear(makeChunk("a", "", "", ""));
    // The same message may start again at once; the old folder is already out of the way.
    store.join(makeChunk("a", "1", "2", "again "));
    // Once the background removal of the old folder has ended, the new transfer is still whole.
    ChunkStore::awaitRemovals();
    const auto whole = store.join(makeChunk("a", "2", "2", "fine"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->method.data, "again fine");
    EXPECT_TRUE(fs::exists(store.storePath() / "b" / "1.2.data"));

    // Appended to the store's path, "" and "." would name the store's own folder and ".." the
    // root, so acting on them would take message "b" along.
    for (const std::string bad : {"", ".", ".."}) {
        store.clear(makeChunk(bad, "", "", ""));
    }
    EXPECT_TRUE(fs::exists(store.storePath() / "b" / "1.2.data"));
}

TEST_F(ChunkStoreTest, DestroyedStoreRemovesItsOwnFolder) {
    fs::path gone;
    {
        ChunkStore shortLived(root);
        shortLived.join(makeChunk("m", "1", "2", "x"));
        // Has to be read while the store is alive; the folder is looked up after the destructor
        // has run.
        gone = shortLived.storePath();
    }
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(gone); }));
    EXPECT_TRUE(fs::exists(store.storePath()));
}

// Once the wait for background removals returns, every folder they took is gone and their threads have ended (the
// count of the process's threads is read where the system lists them).
TEST_F(ChunkStoreTest, AwaitingRemovalsLeavesNeitherFoldersNorThreads) {
    // On Linux this folder has one entry per thread. Where it doesn't exist, both counts are 0 and
    // the comparison holds trivially.
    const auto threads = [] { return entriesOf("/proc/self/task").size(); };
    ChunkStore::awaitRemovals();  // those the earlier tests' stores began
    const std::size_t before = threads();
    fs::path gone;
    {
        ChunkStore shortLived(root);
        for (const std::string id : {"a", "b", "c"}) {
            // 40 chunks out of 50 for three messages leave 120 files and no complete message,
            // which gives the background removal real work.
            for (int chunk = 1; chunk <= 40; ++chunk) {
                ASSERT_EQ(shortLived.join(makeChunk(id, std::to_string(chunk), "50", "x")), nullptr);
            }
        }
        // Starts one removal by message; the end of the scope starts another for the whole store,
        // so the wait has more than one to cover.
        shortLived.clear(makeChunk("a", "", "", ""));
        gone = shortLived.storePath();
    }
    ChunkStore::awaitRemovals();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(entriesOf(root), std::vector<fs::path>{store.storePath()});
    EXPECT_EQ(threads(), before);
}

// Needs no fixture, as the default store picks its own root. HomeEnvironment has redirected HOME
// before the registry is asked.
TEST(ChunkStoreRoot, DefaultStoreLivesUnderTheTemporaryFolderOfTheCategory) {
    LogCapture log;
    const fs::path root = ChunkStore::rootPath();
    EXPECT_EQ(root, PathRegistry::tempDir() / tools::tryCurrentCategory());
    EXPECT_TRUE(log.contains(Severity::info, "chunk store: root  " + root.string()));
    EXPECT_EQ(ChunkStore::rootPath(), root);

    ChunkStore store;
    EXPECT_EQ(store.root(), root);
    EXPECT_EQ(store.storePath().parent_path(), root);
    // The first join returns null, as the message is still incomplete, and the second replaces it
    // with the joined record.
    auto whole = store.join(makeChunk("m", "1", "2", "in "));
    whole = store.join(makeChunk("m", "2", "2", "home"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->method.data, "in home");
}

}  // namespace
}  // namespace korvo::plugin
