// "signature" and "signatureV2" end to end: a real WebSocket client asks the staged host to sign with a key of the
// CryptoAPI stand-in; every signature must pass openssl cms -verify against the signer's authority, every time stamp
// openssl ts -verify against the loopback authority's root.
#include "crypto_host.h"
#include "file_snapshot.h"

#include "shared/base64.h"
#include "shared/config.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"
#include "shared/platform.h"
#include "testsupport/base64_texts.h"
#include "testsupport/cms_time_stamp.h"
#include "testsupport/deep_json.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/request_data.h"
#include "testsupport/time_stamp_authority.h"
#include "testsupport/wait_until.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <rapidjson/document.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;

const std::string text = "Договор поставки № 5: the text as the user sees it.";

using testsupport::JsonObject;
using testsupport::jsonText;

std::string byPath(const fs::path& file, const std::string& id = {}) {
    return JsonObject().text("id", id).text("path", file.string());
}

std::string inBase64(const std::string& bytes, const std::string& id = {}) {
    return JsonObject().text("id", id).text("content", base64::encode(bytes)).text("contentEncoding", "base64");
}

// A file of that size whose bytes are never written.
fs::path sparse(const fs::path& file, std::uint64_t size) {
    std::ofstream(file.string(), std::ios::binary).flush();
    fs::resize_file(file, size);
    return file;
}

class SignatureEndToEnd : public CryptoHostTest {
protected:
    static void SetUpTestSuite() {
        CryptoHostTest::SetUpTestSuite();
        try {
            client_ = host().connect();
        } catch (const std::exception& e) {
            connectError_ = e.what();
        }
    }

    static void TearDownTestSuite() {
        client_.reset();
        CryptoHostTest::TearDownTestSuite();
    }

    void SetUp() override {
        CryptoHostTest::SetUp();
        ASSERT_TRUE(client_) << "no connection: " << connectError_;
        folder_ = host().work() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
    }

    fs::path document(const std::string& name, const std::string& bytes = text) const {
        testsupport::writeFile(folder_ / name, bytes);
        return folder_ / name;
    }

    // The request's data: the files, the certificate by path (the demonstration identity's unless named), and the other
    // keys.
    std::string request(const std::vector<std::string>& files, const std::string& rest,
                        const fs::path& certificate = {}) const {
        const fs::path named = certificate.empty() ? host().demo().certificate : certificate;
        return "{\"files\":" + testsupport::jsonList(files) +
               ",\"certificate\":" + testsupport::byPath(named.string()) + rest + "}";
    }

    // One request on the suite's connection; a reply that does not come fails the test with the host's console.
    format::Message call(const std::string& method, const std::string& data) const {
        const std::string id = method + "-" + std::to_string(++calls_);
        try {
            client_->send(json_dto::to_json(CryptoHost::request(id, method, data)), std::chrono::seconds(60));
            auto reply = json_dto::from_json<format::Message>(client_->receiveText(std::chrono::seconds(60)));
            EXPECT_EQ(reply.id, id);
            return reply;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << host().run().dump();
            throw;
        }
    }

    // The reply's answer, failing the test with the reply's error when there is one.
    static std::string result(const format::Message& reply) {
        EXPECT_EQ(reply.code, "0") << reply.errorMessage;
        return reply.method.result;
    }

    // The signature files of a "signature" answer, or of a "signatureV2" one.
    static std::vector<FileInfo> files(const std::string& answer) {
        rapidjson::Document parsed;
        json_dto::parse(parsed, answer);
        if (parsed.IsObject()) {
            return json_dto::from_json<std::vector<FileInfo>>(parsed["signatures"]);
        }
        return json_dto::from_json<std::vector<FileInfo>>(answer);
    }

    std::string bytesOf(const FileInfo& signature) const {
        if (!signature.path.empty()) {
            return testsupport::readFile(signature.path);
        }
        return signature.contentEncoding == "base64" ? base64::decode(signature.content) : signature.content;
    }

    // openssl cms -verify with the identity's authority as the trust anchor; the signed content it gives back.
    std::string verified(const FileInfo& signature, const std::string& name, const std::string* detached = nullptr) {
        const fs::path in = folder_ / (name + ".der");
        testsupport::writeFile(in, bytesOf(signature));
        const fs::path content = in.string() + ".content";
        if (detached) {
            testsupport::writeFile(content, *detached);
        }
        const testsupport::OpensslRun run = testsupport::verifyCms(
            in, detached ? &content : nullptr, host().demo().authorityCertificate, in.string() + ".out");
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.output;
        EXPECT_NE(run.output.find("Verification successful"), std::string::npos) << run.output;
        return testsupport::readFile(in.string() + ".out");
    }

    // One request on a connection of its own whose reply may come in chunks: the reply with its result joined, and
    // how many pieces it came in.
    std::pair<format::Message, std::size_t> chunked(const std::string& method, const std::string& data) const {
        const auto client = host().connect();
        client->send(json_dto::to_json(CryptoHost::request("chunked", method, data)), std::chrono::seconds(60));
        auto reply = json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(120)));
        std::size_t pieces = 1;
        while (!reply.meta.chunks.empty() && std::to_string(pieces) != reply.meta.chunks) {
            const auto next = json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(60)));
            EXPECT_EQ(next.meta.chunk, std::to_string(pieces + 1));
            reply.method.result += next.method.result;
            ++pieces;
        }
        return {reply, pieces};
    }

    // "signature" of one document sent in chunks on a connection of its own, its base64 text in the pieces given
    // between the record's head and tail, attached with the identity's certificate; the reply.
    format::Message inChunks(const std::vector<std::string>& content) const {
        std::vector<std::pair<std::string, std::string>> pieces{
            {"{\"files\":[", ""},
            {R"({"id":"chunked","name":"chunked.txt","contentEncoding":"base64","content":")", "doc-1"}};
        for (const auto& piece : content) {
            pieces.emplace_back(piece, "doc-1");
        }
        pieces.emplace_back("\"}", "doc-1");
        pieces.emplace_back(
            "],\"certificate\":" + testsupport::byPath(host().demo().certificate.string()) + ",\"type\":\"attached\"}",
            "");
        const auto client = host().connect();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            format::Message chunk = CryptoHost::request("in-chunks", "signature", pieces[i].first);
            chunk.meta.chunk = std::to_string(i + 1);
            chunk.meta.chunks = std::to_string(pieces.size());
            chunk.meta.id = pieces[i].second;
            client->send(json_dto::to_json(chunk), std::chrono::seconds(60));
        }
        return json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(60)));
    }

    // The names in the test's folder.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder_;
    static std::string connectError_;
    static std::unique_ptr<testsupport::WsClient> client_;
    static unsigned calls_;
};

std::string SignatureEndToEnd::connectError_;
std::unique_ptr<testsupport::WsClient> SignatureEndToEnd::client_;
unsigned SignatureEndToEnd::calls_ = 0;

TEST_F(SignatureEndToEnd, ByPathAttachedAndDetachedBesideTheInput) {
    const fs::path pdf = document("report.pdf");
    for (const std::string type : {"attached", "detached"}) {
        SCOPED_TRACE(type);
        const auto made = files(result(call("signature", request({byPath(pdf)}, ",\"type\":\"" + type + "\""))));
        ASSERT_EQ(made.size(), 1u);
        const fs::path expected = folder_ / (type == "attached" ? "report.pdf.p7s" : "report.pdf.sig");
        EXPECT_EQ(made[0].path, expected.string());
        EXPECT_TRUE(made[0].content.empty());
        EXPECT_EQ(made[0].contentEncoding, "binary");
        EXPECT_EQ(verified(made[0], type, type == "detached" ? &text : nullptr), text);
        EXPECT_EQ(testsupport::readFile(pdf), text) << "the input is left as it was";
    }
}

TEST_F(SignatureEndToEnd, InlineAttachedAndDetachedWithTheSigningCertificate) {
    for (const std::string type : {"attached", "detached"}) {
        SCOPED_TRACE(type);
        const std::string answer =
            result(call("signatureV2", request({inBase64(text, "doc")}, ",\"type\":\"" + type + "\"")));
        rapidjson::Document parsed;
        json_dto::parse(parsed, answer);
        ASSERT_TRUE(parsed.IsObject()) << answer;
        EXPECT_EQ(std::string(parsed["certificate"]["thumbprint"].GetString()), host().demo().thumbprint);
        EXPECT_EQ(std::string(parsed["certificate"]["hasPrivateKey"].GetString()), "true");
        const auto made = files(answer);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].id, "doc");
        EXPECT_TRUE(made[0].path.empty());
        EXPECT_EQ(made[0].contentEncoding, "base64");
        EXPECT_EQ(verified(made[0], type, type == "detached" ? &text : nullptr), text);
    }
}

TEST_F(SignatureEndToEnd, SeveralFilesOfSeveralTypesInOneRequest) {
    const fs::path contract = document("contract.txt", "contract " + text);
    const fs::path annex = document("annex.txt", "annex " + text);
    const std::string inlineText = "inline " + text;
    const std::string params = R"(,"filesSignParams":[{"id":"c","type":"detached"},{"id":"i","type":"attached"},)"
                               R"({"id":"a","type":"attached"}])";
    const auto made = files(result(
        call("signature", request({byPath(contract, "c"), inBase64(inlineText, "i"), byPath(annex, "a")}, params))));
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].id, "c");
    EXPECT_EQ(made[1].id, "i");
    EXPECT_EQ(made[2].id, "a");
    EXPECT_EQ(made[0].path, (folder_ / "contract.txt.sig").string());
    EXPECT_EQ(made[2].path, (folder_ / "annex.txt.p7s").string());
    const std::string contractText = "contract " + text;
    EXPECT_EQ(verified(made[0], "contract", &contractText), contractText);
    EXPECT_EQ(verified(made[1], "inline"), inlineText);
    EXPECT_EQ(verified(made[2], "annex"), "annex " + text);
}

TEST_F(SignatureEndToEnd, CadesTThroughTheLoopbackAuthority) {
    testsupport::TimeStampAuthority tsa;
    const fs::path pdf = document("stamped.pdf");
    const std::string stamp = R"(,"timestamp":{"tsaUrl":)" + jsonText(tsa.url()) + R"(,"require":"true"})";
    for (const std::string type : {"attached", "detached"}) {
        SCOPED_TRACE(type);
        const std::size_t asked = tsa.requestCount();
        const auto made = files(
            result(call("signature", request({byPath(pdf), inBase64(text)}, ",\"type\":\"" + type + "\"" + stamp))));
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(tsa.requestCount(), asked + 2) << "one stamp per signature, from the authority the request named";
        for (std::size_t i = 0; i < made.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(verified(made[i], type + std::to_string(i), type == "detached" ? &text : nullptr), text);
            const testsupport::OpensslRun checked =
                testsupport::verifyTimeStamp(bytesOf(made[i]), tsa.caCertificateFile(), folder_ / (type + "-ts"));
            EXPECT_EQ(checked.exitCode, 0) << checked.output;
            EXPECT_NE(checked.output.find("Verification: OK"), std::string::npos) << checked.output;
        }
    }

    // An authority that refuses: the request fails and leaves no signature file that looks done.
    tsa.setMode(testsupport::TimeStampAuthority::Mode::status);
    const fs::path refused = document("refused.pdf");
    const format::Message reply = call("signature", request({byPath(refused)}, R"(,"type":"detached")" + stamp));
    EXPECT_EQ(reply.code, "20016");
    EXPECT_FALSE(fs::exists(folder_ / "refused.pdf.sig"));
}

struct Check {
    std::string name;
    std::function<std::vector<std::string>(const fs::path& folder)> files;
    std::string rest;
    std::string code;
    friend void PrintTo(const Check& c, std::ostream* os) { *os << c.name; }
};

constexpr std::uint64_t limit = 104857600;

// The checks of a request answer their codes over the wire before anything is signed. The requests here name a
// certificate file that does not exist, so one that passes every check stops at 30014 without signing anything.
TEST_F(SignatureEndToEnd, RequestChecksGiveTheirCodes) {
    const Check checks[] = {
        {"attached at the file limit", [](const fs::path& f) { return std::vector{byPath(sparse(f / "at", limit))}; },
         R"(,"type":"attached")", "30014"},
        {"attached past the file limit",
         [](const fs::path& f) { return std::vector{byPath(sparse(f / "past", limit + 1))}; }, R"(,"type":"attached")",
         "20021"},
        {"detached far past the file limit",
         [](const fs::path& f) { return std::vector{byPath(sparse(f / "huge", 3 * limit))}; }, R"(,"type":"detached")",
         "30014"},
        {"missing file", [](const fs::path& f) { return std::vector{byPath(f / "missing.pdf")}; },
         R"(,"type":"detached")", "20009"},
        {"folder", [](const fs::path& f) { return std::vector{byPath(f)}; }, R"(,"type":"detached")", "20009"},
        {"empty file", [](const fs::path& f) { return std::vector{byPath(sparse(f / "empty", 0))}; },
         R"(,"type":"detached")", "20006"},
        {"neither path nor content", [](const fs::path&) { return std::vector<std::string>{R"({"name":"a.pdf"})"}; },
         R"(,"type":"detached")", "20009"},
        {"type in other letter case", [](const fs::path&) { return std::vector{inBase64("a")}; },
         R"(,"type":"Detached")", "30022"},
        {"unknown parameter type", [](const fs::path&) { return std::vector{inBase64("a", "x")}; },
         R"(,"filesSignParams":[{"id":"x","type":"pkcs7"}])", "30022"},
        {"parameter without id", [](const fs::path&) { return std::vector{inBase64("a", "x")}; },
         R"(,"filesSignParams":[{"id":"","type":"detached"}])", "20007"},
        {"no type for a file",
         [](const fs::path&) {
             return std::vector{inBase64("a", "x"), inBase64("b", "y")};
         },
         R"(,"filesSignParams":[{"id":"x","type":"detached"}])", "30012"},
        {"unknown provider", [](const fs::path&) { return std::vector{inBase64("a")}; },
         R"(,"type":"detached","provider":"No such provider")", "30004"},
        {"dialog for a file without a name", [](const fs::path&) { return std::vector{inBase64("a")}; },
         R"(,"type":"detached","visualization":{"persistent":"true"})", "20008"},
        // The dialog opens only once the certificate the request names has been read: a missing one ends the
        // request first, with no window shown.
        {"signing dialog after a certificate that cannot be read",
         [](const fs::path&) { return std::vector<std::string>{R"({"name":"a.txt","content":"YQ=="})"}; },
         R"(,"type":"detached","visualization":{"persistent":"no"})", "30014"},
        // "temp" names the chunk store's own files; any other file read that way would come back in the reply.
        {"temp content of a file outside the chunk store",
         [](const fs::path& f) {
             testsupport::writeFile(f / "notes.txt", text);
             return std::vector<std::string>{
                 JsonObject().text("path", (f / "notes.txt").string()).text("contentEncoding", "temp")};
         },
         R"(,"type":"detached")", "20022"},
        // The system would open the file named up to the NUL, and name the output after the whole text.
        {"path holding a NUL",
         [](const fs::path& f) {
             testsupport::writeFile(f / "n3.tx", text);
             return std::vector<std::string>{
                 JsonObject().text("path", (f / "n3.tx").string() + std::string("\0t.txt", 6))};
         },
         R"(,"type":"detached")", "20009"},
    };
    for (const Check& check : checks) {
        SCOPED_TRACE(check.name);
        const fs::path folder = folder_ / std::to_string(&check - checks);
        fs::create_directories(folder);
        const format::Message reply =
            call("signature", request(check.files(folder), check.rest, folder_ / "no-such.cer"));
        EXPECT_EQ(reply.code, check.code) << reply.errorMessage;
        EXPECT_TRUE(reply.method.result.empty());
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string extension = entry.path().extension().string();
            EXPECT_TRUE(extension != ".sig" && extension != ".p7s") << entry.path();
        }
    }
}

// Replies of a megabyte or more come in chunks that join to the whole answer; requests whose reply would pass
// 10 MB are refused before anything is signed.
TEST_F(SignatureEndToEnd, ReplyLimitAndChunks) {
    std::vector<std::string> big;
    std::vector<std::string> contents;
    for (int i = 0; i < 4; ++i) {
        contents.push_back(std::string(750000, static_cast<char>('a' + i)));
        big.push_back(inBase64(contents.back(), std::to_string(i)));
    }
    const auto [reply, pieces] = chunked("signature", request(big, R"(,"type":"attached")"));
    EXPECT_GT(pieces, 1u) << "a reply of about 4 MB comes in chunks";
    const auto made = files(result(reply));
    ASSERT_EQ(made.size(), 4u);
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].id, std::to_string(i));
        EXPECT_EQ(verified(made[i], "big" + std::to_string(i)), contents[i]);
    }

    // Eleven files of 1 000 000 bytes as sent estimate 11 112 640 bytes of reply.
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.push_back(inBase64(std::string(750000, 'x'), std::to_string(i)));
    }
    const auto refused = chunked("signature", request(eleven, R"(,"type":"attached")")).first;
    EXPECT_EQ(refused.code, "20023");
    EXPECT_EQ(refused.error, "Превышен максимальный размер ответа в 10 Мбайт");
}

// A page names any file the user can read with "temp": its bytes would come back inside an attached signature.
TEST_F(SignatureEndToEnd, TempContentOfAFileOutsideTheChunkStoreIsRefused) {
    const std::string secret = "the user's private notes, readable by the user alone";
    const fs::path notes = document("notes.txt", secret);
    fs::permissions(notes, fs::owner_read | fs::owner_write);
    const std::string file = JsonObject().text("path", notes.string()).text("contentEncoding", "temp");
    for (const std::string method : {"signature", "signatureV2"}) {
        SCOPED_TRACE(method);
        const format::Message reply = call(method, request({file}, R"(,"type":"attached")"));
        EXPECT_EQ(reply.code, "20022") << reply.errorMessage;
        EXPECT_EQ(reply.method.result, "");
    }
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder_), fs::directory_iterator()),
              std::vector<fs::path>{notes});
}

// A document that arrives in chunks is kept in the chunk store's own file and named with "temp": it is signed, and
// its attached signature comes back inline.
TEST_F(SignatureEndToEnd, ADocumentSentInChunksIsSignedFromTheChunkStore) {
    const std::string encoded = base64::encode(text);
    const auto reply = inChunks({encoded.substr(0, 20), encoded.substr(20)});
    EXPECT_EQ(reply.id, "in-chunks");
    const auto made = files(result(reply));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].id, "chunked");
    EXPECT_TRUE(made[0].path.empty());
    EXPECT_EQ(made[0].contentEncoding, "base64");
    EXPECT_EQ(verified(made[0], "chunked"), text);
}

// A document's base64 in chunks that is no whole text is refused with 20022 over the host's message path, for every
// malformed text of the file record's own table (but those a cut just after their padding makes two whole texts, as a
// sender of a text a chunk sends them): the chunk store read a piece up to its first "=" and signed the part before it.
TEST_F(SignatureEndToEnd, ADocumentSentInChunksThatIsNoBase64IsRefused) {
    for (const auto& row : testsupport::malformedBase64()) {
        if (testsupport::cutEndsAText(row.text, 4)) {
            continue;
        }
        // Four characters a piece; a frame is UTF-8 text, so a character is never cut.
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < row.text.size();) {
            std::size_t end = std::min(at + 4, row.text.size());
            while (end < row.text.size() && (static_cast<unsigned char>(row.text[end]) & 0xC0) == 0x80) {
                ++end;
            }
            pieces.push_back(row.text.substr(at, end - at));
            at = end;
        }
        const auto reply = inChunks(pieces);
        EXPECT_EQ(reply.code, "20022") << row.what;
        EXPECT_EQ(reply.method.result, "") << row.what;
    }
}

// Raw signature bytes are no UTF-8 text, and a browser drops the connection on a text frame that is not: a reply
// that carries them comes in a binary frame.
TEST_F(SignatureEndToEnd, AnAnswerOfRawBytesComesInABinaryFrame) {
    const auto client = host().connect();
    const std::string file = R"({"id":"raw","content":)" + jsonText(text) + R"(,"contentEncoding":"binary"})";
    client->send(json_dto::to_json(CryptoHost::request("raw", "signature", request({file}, R"(,"type":"attached")"))),
                 std::chrono::seconds(60));
    const testsupport::WsClient::Received received = client->receive(std::chrono::seconds(60));
    ASSERT_EQ(received.kind, testsupport::WsClient::Received::Kind::message) << received.error.message();
    EXPECT_TRUE(received.binary);
    const auto made = files(result(json_dto::from_json<format::Message>(received.text)));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].contentEncoding, "binary");
    EXPECT_EQ(verified(made[0], "raw"), text);

    // Answers that are text still come as text.
    client->send(
        json_dto::to_json(CryptoHost::request("text", "signature", request({inBase64(text)}, R"(,"type":"attached")"))),
        std::chrono::seconds(60));
    const testsupport::WsClient::Received textual = client->receive(std::chrono::seconds(60));
    ASSERT_EQ(textual.kind, testsupport::WsClient::Received::Kind::message) << textual.error.message();
    EXPECT_FALSE(textual.binary);
}

// A signing time without a value, or with text behind a NUL, is no time: the request is refused, not signed with
// the moment or with the time before the NUL.
TEST_F(SignatureEndToEnd, SigningTimesThatAreNoTimeAreRefused) {
    const fs::path pdf = document("timed.pdf");
    for (const std::string value : {R"("")", R"("2024-01-31T10:00:00Z\u0000 and later")"}) {
        SCOPED_TRACE(value);
        const std::string attributes =
            R"(,"type":"detached","attributes":[{"name":"1.2.840.113549.1.9.5","type":"utctime","value":)" + value +
            "}]";
        const format::Message reply = call("signature", request({byPath(pdf)}, attributes));
        EXPECT_EQ(reply.code, "30048") << reply.errorMessage;
        EXPECT_FALSE(fs::exists(folder_ / "timed.pdf.sig"));
    }
}

TEST_F(SignatureEndToEnd, OutputsNeverGoThroughALinkOrOverTheirInput) {
    const fs::path victim = document("victim.txt", "must stay");
    const fs::path pdf = document("linked.pdf");
    fs::create_symlink(victim, folder_ / "linked.pdf.sig");
    const format::Message reply = call("signature", request({byPath(pdf)}, R"(,"type":"detached")"));
    EXPECT_EQ(reply.code, "20024");
    EXPECT_EQ(testsupport::readFile(victim), "must stay");
    EXPECT_TRUE(fs::is_symlink(folder_ / "linked.pdf.sig"));
}

TEST_F(SignatureEndToEnd, FailedSigningLeavesNoSignatureFile) {
    const fs::path pdf = document("failing.pdf");
    // The stand-in in the host reads its fault rules from its root: every message update fails.
    testsupport::writeCapiFaults(host().run().capiRoot(), "fail CryptMsgUpdate error=0x80090020 count=always\n");
    const format::Message failed = call("signature", request({byPath(pdf)}, R"(,"type":"detached")"));
    testsupport::writeCapiFaults(host().run().capiRoot(), "fail.clear\n");
    EXPECT_NE(failed.code, "0");
    EXPECT_FALSE(fs::exists(folder_ / "failing.pdf.sig"));

    const auto made = files(result(call("signature", request({byPath(pdf)}, R"(,"type":"detached")"))));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(verified(made[0], "failing", &text), text);
}

// A journal as a host that was killed left it: its first line naming its own file, then the records.
void plantJournal(const fs::path& journal, const std::string& records) {
    testsupport::writeFile(journal, "");
    const auto own = platform::fileIdentity(journal.string());
    std::ofstream(journal.string(), std::ios::binary | std::ios::trunc)
        << R"({"request":0,"step":"journal","device":)" << own->device << R"(,"inode":)" << own->inode << "}\n"
        << records;
}

// A host killed during a request, started again on the same home: before it serves anything, the temporary files of
// the request's signatures, one complete and one half written, are gone, the user's doc.txt.p7s beside them as it was
// (the same file, bytes, bits and time), and the log says what was removed. The journal is as the killed host left it,
// its last record torn.
TEST_F(SignatureEndToEnd, AStartRemovesWhatAKilledRequestLeft) {
    host().stop();
    const fs::path target = folder_ / "doc.txt.p7s";
    const std::string written = ".doc.txt.p7s.1a2b-3c4d-5e6f.tmp";
    const std::string writing = ".big.bin.p7s.6a7b-8c9d-0e1f.tmp";
    outputs_test::writeUsersFile(target, 0640);
    const auto users = *outputs_test::snapshot(target);
    testsupport::writeFile(folder_ / written, "a signature of a request that never ended");
    const auto signature = platform::fileIdentity((folder_ / written).string());
    testsupport::writeFile(folder_ / writing, "half of a signa");
    const auto partial = platform::fileIdentity((folder_ / writing).string());
    ASSERT_TRUE(signature && partial);

    const auto folder = platform::fileIdentity(folder_.string());
    const auto record = [&](const std::string& step, const std::string& name, const std::string& other,
                            const platform::FileIdentity& file) {
        return R"({"request":3,"step":")" + step + R"(","folder":)" + jsonText(folder_.string()) +
               R"(,"folderDevice":)" + std::to_string(folder->device) + R"(,"folderInode":)" +
               std::to_string(folder->inode) + R"(,"name":")" + name + R"(","other":")" + other + R"(","device":)" +
               std::to_string(file.device) + R"(,"inode":)" + std::to_string(file.inode) + R"(,"size":)" +
               std::to_string(file.size) + R"(,"modified":)" + std::to_string(file.modified) + "}\n";
    };
    plantJournal(host().run().dataDir() / "journal" / "outputs-77-0a0b-0c0d-0e0f.journal",
                 record("named", "doc.txt.p7s", written, {}) + record("temporary", "doc.txt.p7s", written, *signature) +
                     record("complete", "doc.txt.p7s", written, *signature) +
                     record("named", "big.bin.p7s", writing, {}) +
                     record("temporary", "big.bin.p7s", writing, *partial) + R"({"request":3,"st)");
    ASSERT_EQ(listing(), std::set<std::string>({"doc.txt.p7s", written, writing}));

    host().start();
    client_ = host().connect();
    outputs_test::expectSame(target, users, true);
    EXPECT_EQ(listing(), std::set<std::string>({"doc.txt.p7s"}));
    EXPECT_TRUE(fs::is_empty(host().run().dataDir() / "journal"));
    EXPECT_EQ(host().run().messages("crypto: removed " + (folder_ / written).string()).size(), 1u)
        << host().run().dump();
}

// A journal line that is no record is skipped and counted, whatever its shape: with a journal of lines nested deeper
// than any stack (200,000 levels of "[" and of {"a":, left open and closed) in the data folder, the host starts, says
// how many lines it left out, removes the journal and signs.
TEST_F(SignatureEndToEnd, AStartSkipsJournalLinesNestedTooDeepAndServes) {
    host().stop();
    std::string journal;
    for (const auto& deep : testsupport::deepJsonTexts()) {
        journal += deep.text + "\n";
    }
    const fs::path file = host().run().dataDir() / "journal" / "outputs-78-1a1b-1c1d-1e1f.journal";
    plantJournal(file, journal);

    host().start();
    client_ = host().connect();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(host().run().messages("crypto: 4 records of " + file.string() + " do not fit and are left out").size(),
              1u)
        << host().run().dump();
    const auto made = files(result(call("signature", request({inBase64(text, "doc")}, R"(,"type":"detached")"))));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].id, "doc");
}

// Every entry of the folder, by name, as the snapshot helper takes it (not followed through links).
std::map<std::string, outputs_test::Snapshot> everyFile(const fs::path& folder) {
    std::map<std::string, outputs_test::Snapshot> shots;
    for (const auto& entry : fs::directory_iterator(folder)) {
        shots[entry.path().filename().string()] = *outputs_test::snapshot(entry.path());
    }
    return shots;
}

// A real host killed with SIGKILL in the middle of a request by path, and started again: every file of the folder is
// as it was before the request (the same file, bytes, bits and time), nothing more, the user's own signatures
// included, whether one signature or three were complete. The request is held in its middle by the time-stamp
// authority, which keeps each stamp a moment (less than the host waits for one): the kill comes while it keeps one
// document's stamp, the signatures stamped before it complete beside the user's, none of them in its place yet.
TEST_F(SignatureEndToEnd, AHostKilledInTheMiddleOfARequestPutsEveryFileBackAtItsNextStart) {
    testsupport::TimeStampAuthority tsa;
    tsa.setMode(testsupport::TimeStampAuthority::Mode::silent);
    tsa.setSilence(std::chrono::milliseconds(1500));
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    for (const std::size_t stamp : {std::size_t{2}, std::size_t{4}}) {
        SCOPED_TRACE("killed while stamp " + std::to_string(stamp) + " of 4 waits");
        const fs::path folder = folder_ / ("stamp-" + std::to_string(stamp));
        fs::create_directories(folder);
        std::vector<std::string> files;
        for (const std::string& name : names) {
            testsupport::writeFile(folder / name, name + ": " + text);
            // The user's own signature beside every document but one, whose signature would be new.
            if (name != "c.txt") {
                outputs_test::writeUsersFile(folder / (name + ".sig"), 0640);
            }
            files.push_back(byPath(folder / name));
        }
        const auto before = everyFile(folder);
        const std::string stamped =
            R"(,"type":"detached","timestamp":{"require":"true","tsaUrl":)" + jsonText(tsa.url()) + "}";
        const std::size_t asked = tsa.requestCount();
        const auto page = host().connect();
        page->send(json_dto::to_json(CryptoHost::request("killed", "signature", request(files, stamped))),
                   std::chrono::seconds(60));
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return tsa.requestCount() >= asked + stamp; }, std::chrono::seconds(60)))
            << host().run().dump();
        ASSERT_EQ(::kill(host().run().pid(), SIGKILL), 0);
        ASSERT_EQ(host().run().wait(), -1) << "the host ended by itself";
        // The kill came in the middle: the signatures stamped before it are complete, and none is at its output yet.
        std::size_t replaced = 0;
        for (const std::string& name : names) {
            const auto now = outputs_test::snapshot(folder / (name + ".sig"));
            const auto was = before.find(name + ".sig");
            replaced += now && (was == before.end() || now->inode != was->second.inode) ? 1 : 0;
        }
        EXPECT_EQ(replaced, 0u);
        EXPECT_EQ(everyFile(folder).size(), before.size() + stamp - 1);

        client_.reset();
        host().stop();
        host().start();
        client_ = host().connect();
        const auto namesOf = [](const std::map<std::string, outputs_test::Snapshot>& shots) {
            std::set<std::string> all;
            for (const auto& entry : shots) {
                all.insert(entry.first);
            }
            return all;
        };
        EXPECT_EQ(namesOf(everyFile(folder)), namesOf(before));
        for (const auto& [name, shot] : before) {
            outputs_test::expectSame(folder / name, shot, true);
        }
    }
}

// The journals in the host's data folder, and how many of their records complete a temporary file of an output of
// that name.
std::size_t completedRecords(const fs::path& dataDir, const std::string& name) {
    std::size_t count = 0;
    boost::system::error_code error;
    for (fs::directory_iterator entry(dataDir / "journal", error), end; !error && entry != end;
         entry.increment(error)) {
        std::istringstream lines(testsupport::readFile(entry->path()));
        for (std::string line; std::getline(lines, line);) {
            count += line.find(R"("step":"complete")") != std::string::npos &&
                             line.find(R"("name":)" + jsonText(name)) != std::string::npos
                         ? 1
                         : 0;
        }
    }
    return count;
}

std::vector<fs::path> journalFiles(const fs::path& dataDir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dataDir / "journal")) {
        found.push_back(entry.path());
    }
    return found;
}

// A request by path whose signature of doc.txt is complete while the request still runs (held by the time-stamp
// authority, which keeps each of the other documents' stamps a moment) answers 0, and no later start undoes any of
// it, whatever another program of the user did to the journal meanwhile: replaced it by a copy of itself (a restore
// from a backup, a sync), gave it a second name while a second page's request of 160 files ended (the journal is
// rewritten then), or replaced it by a copy and started the host a second time on the same home (which finds the
// port taken and ends). Each signature stays the file the reply named, and the host says why it left the copy alone.
TEST_F(SignatureEndToEnd, NoCopyOrSecondNameOfTheJournalMakesAStartUndoARequestThatAnswered) {
    testsupport::TimeStampAuthority tsa;
    tsa.setMode(testsupport::TimeStampAuthority::Mode::silent);
    tsa.setSilence(std::chrono::milliseconds(1500));
    enum class Act { copyInPlace, secondName, copyAndSecondStart };
    const struct {
        const char* name;
        Act act;
    } rows[] = {
        {"the journal replaced by a copy of itself", Act::copyInPlace},
        {"a second name of the journal while another request ends", Act::secondName},
        {"a copy, and a second start of the host", Act::copyAndSecondStart},
    };
    const fs::path dataDir = host().run().dataDir();
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = folder_ / ("row-" + std::to_string(number++));
        fs::create_directories(folder);
        std::vector<std::string> documents;
        for (int i = 0; i < 8; ++i) {
            const fs::path other = folder / ("x" + std::to_string(i) + ".txt");
            testsupport::writeFile(other, text);
            documents.push_back(byPath(other));
        }
        testsupport::writeFile(folder / "doc.txt", text);
        // Signed from the last document to the first: doc.txt first.
        documents.push_back(byPath(folder / "doc.txt"));
        const std::string stamped =
            R"(,"type":"detached","timestamp":{"require":"true","tsaUrl":)" + jsonText(tsa.url()) + "}";
        const auto page = host().connect();
        page->send(json_dto::to_json(CryptoHost::request("held", "signature", request(documents, stamped))),
                   std::chrono::seconds(60));
        ASSERT_TRUE(testsupport::waitUntil([&] { return completedRecords(dataDir, "doc.txt.sig") > 0; },
                                           std::chrono::seconds(60)))
            << host().run().dump();

        if (row.act == Act::secondName) {
            for (const fs::path& journal : journalFiles(dataDir)) {
                fs::create_hard_link(journal, dataDir / "journal" / "second-name.journal");
            }
            const fs::path many = folder / "many";
            fs::create_directories(many);
            std::vector<std::string> small;
            for (int i = 0; i < 160; ++i) {
                testsupport::writeFile(many / ("s" + std::to_string(i) + ".txt"), "small " + std::to_string(i));
                small.push_back(byPath(many / ("s" + std::to_string(i) + ".txt")));
            }
            const auto second = host().connect();
            second->send(
                json_dto::to_json(CryptoHost::request("second", "signature", request(small, R"(,"type":"detached")"))),
                std::chrono::seconds(60));
            const auto answered = json_dto::from_json<format::Message>(second->receiveText(std::chrono::seconds(120)));
            EXPECT_EQ(answered.code, "0") << answered.errorMessage;
        } else {
            for (const fs::path& journal : journalFiles(dataDir)) {
                fs::copy_file(journal, journal.string() + ".copy");
                fs::rename(journal.string() + ".copy", journal);
            }
        }
        if (row.act == Act::copyAndSecondStart) {
            std::string console;
            EXPECT_NE(host().run().runAnother({"-P", "ws"}, console), -1) << "the second start ends by itself";
            EXPECT_EQ(console.find("crypto: removed"), std::string::npos) << console;
        }

        const auto reply = json_dto::from_json<format::Message>(page->receiveText(std::chrono::seconds(120)));
        ASSERT_EQ(reply.code, "0") << reply.errorMessage;
        std::map<std::string, outputs_test::Snapshot> signatures;
        for (const FileInfo& made : files(reply.method.result)) {
            signatures[made.path] = *outputs_test::snapshot(made.path);
        }
        ASSERT_EQ(signatures.size(), 9u);
        ASSERT_EQ(signatures.count((folder / "doc.txt.sig").string()), 1u);

        client_.reset();
        host().stop();
        host().start();
        client_ = host().connect();
        for (const auto& [path, shot] : signatures) {
            outputs_test::expectSame(path, shot, true);
        }
        EXPECT_TRUE(host().run().messages("crypto: removed " + folder.string()).empty()) << host().run().dump();
        if (row.act != Act::secondName) {
            EXPECT_FALSE(host().run().messages("crypto: " + (dataDir / "journal").string()).empty())
                << "the start says it left the copy alone\n"
                << host().run().dump();
        }
        for (const fs::path& journal : journalFiles(dataDir)) {
            fs::remove(journal);
        }
    }
}

// A folder renamed (as a file manager does) while a request by path signs its 80 documents, each beside the user's
// own signature, and fails at its last (a text signed as XML): the user's files are as they were wherever the folder
// went, and nothing of the request is in it; nothing in a new folder made at its path; and after a kill and the next
// start too. The request is held by the time-stamp authority, a moment each document, so that the folder moves once
// 20 signatures are complete.
TEST_F(SignatureEndToEnd, AFolderRenamedDuringARequestKeepsTheUsersFiles) {
    testsupport::TimeStampAuthority tsa;
    tsa.setMode(testsupport::TimeStampAuthority::Mode::silent);
    tsa.setSilence(std::chrono::milliseconds(150));
    enum class After { leftSo, newFolder, killed };
    const struct {
        const char* name;
        After after;
    } rows[] = {
        {"left renamed", After::leftSo},
        {"a new folder made in its place", After::newFolder},
        {"the host killed and started again", After::killed},
    };
    const fs::path dataDir = host().run().dataDir();
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = folder_ / ("F" + std::to_string(number));
        const fs::path moved = folder_ / ("F" + std::to_string(number++) + "_old");
        fs::create_directories(folder);
        testsupport::writeFile(folder / "bad.txt", "no XML at all");
        std::vector<std::string> documents{byPath(folder / "bad.txt", "bad")};
        for (int i = 0; i < 80; ++i) {
            const std::string id = (i < 10 ? "d0" : "d") + std::to_string(i);
            testsupport::writeFile(folder / (id + ".txt"), id + ": " + text);
            outputs_test::writeUsersFile(folder / (id + ".txt.p7s"), 0640);
            documents.push_back(byPath(folder / (id + ".txt"), id));
        }
        const auto before = everyFile(folder);
        const std::string rest = R"(,"type":"attached","filesSignParams":[{"id":"bad","type":"xmldsig",)"
                                 R"("xml":{"type":"gost"}}],"timestamp":{"require":"true","tsaUrl":)" +
                                 jsonText(tsa.url()) + "}";
        const auto page = host().connect();
        page->send(json_dto::to_json(CryptoHost::request("moved", "signature", request(documents, rest))),
                   std::chrono::seconds(60));
        std::size_t complete = 0;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                complete = 0;
                for (int i = 60; i < 80; ++i) {
                    complete += completedRecords(dataDir, "d" + std::to_string(i) + ".txt.p7s");
                }
                return complete >= 20;
            },
            std::chrono::seconds(60)))
            << host().run().dump();
        fs::rename(folder, moved);
        if (row.after == After::newFolder) {
            fs::create_directory(folder);
        }
        EXPECT_LT(completedRecords(dataDir, "d00.txt.p7s"), 1u) << "the request still runs";
        if (row.after == After::killed) {
            ASSERT_EQ(::kill(host().run().pid(), SIGKILL), 0);
            ASSERT_EQ(host().run().wait(), -1) << "the host ended by itself";
            client_.reset();
            host().stop();
            host().start();
            client_ = host().connect();
        } else {
            const auto reply = json_dto::from_json<format::Message>(page->receiveText(std::chrono::seconds(120)));
            EXPECT_NE(reply.code, "0");
        }
        const auto after = everyFile(moved);
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [name, shot] : before) {
            outputs_test::expectSame(moved / name, shot, true);
        }
        if (row.after == After::newFolder) {
            EXPECT_TRUE(fs::is_empty(folder)) << "nothing of the request in the new folder";
        }
    }
}

// A signature file whose name takes as many bytes as the file system allows is written by path, its name in ASCII or
// in Cyrillic: its temporary file's name fits where the signature's does.
TEST_F(SignatureEndToEnd, ASignatureOfTheLongestNameIsWrittenByPath) {
    const long most = ::pathconf(folder_.c_str(), _PC_NAME_MAX);
    ASSERT_GE(most, 128);
    const auto limit = static_cast<std::size_t>(most);
    std::string cyrillic;
    while (cyrillic.size() + 2 + 8 <= limit) {
        cyrillic += "\u0434";
    }
    const struct {
        const char* name;
        std::string document;
    } rows[] = {
        {"ASCII", std::string(limit - 8, 'a') + ".txt"},
        {"Cyrillic, 115 characters", cyrillic.substr(0, 230) + ".txt"},
        {"Cyrillic to the limit", cyrillic + ".txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_LE(row.document.size() + 4, limit);
        const fs::path doc = document(row.document);
        const auto made = files(result(call("signature", request({byPath(doc)}, R"(,"type":"detached")"))));
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].path, doc.string() + ".sig");
        EXPECT_EQ(verified(made[0], "long", &text), text);
    }
}

// The time-stamp trust store of the crypto module's configuration (the "tsa.trustStore" meta entry of the user's
// "crypto" dependency): with it set, a stamp is taken only from an authority that chains to one of its roots.
class TimeStampTrustEndToEnd : public CryptoHostTest {
protected:
    // Restarts the host with the crypto dependency's trust store set to the path, or without one.
    static void trust(const fs::path& store) {
        CryptoHost& h = host();
        h.stop();
        auto config = json_dto::from_json<format::Config>(testsupport::readFile(h.run().userConfigFile()));
        format::Config key;
        key.format.type = "crypto";
        format::Config crypto = *config.dependencies.find(key);
        config.dependencies.erase(key);
        for (auto entry = crypto.meta.begin(); entry != crypto.meta.end();) {
            entry = entry->format.category == "tsa.trustStore" ? crypto.meta.erase(entry) : std::next(entry);
        }
        if (!store.empty()) {
            format::Config::Meta setting;
            setting.format.type = "crypto";
            setting.format.category = "tsa.trustStore";
            setting.data = store.string();
            crypto.meta.insert(setting);
        }
        config.dependencies.insert(crypto);
        h.run().writeUserConfig(json_dto::to_json(config));
        h.start();
    }

    // The code of a detached signature of a fresh document stamped by the authority; the document's path.
    std::string stampedSignature(const testsupport::TimeStampAuthority& tsa, const std::string& name) {
        const fs::path document = host().work() / name;
        testsupport::writeFile(document, text);
        const std::string data = "{\"files\":[" + byPath(document) +
                                 "],\"certificate\":" + testsupport::byPath(host().demo().certificate.string()) +
                                 R"(,"type":"detached","timestamp":{"require":"true","tsaUrl":)" + jsonText(tsa.url()) +
                                 "}}";
        return host().call("signature", data).code;
    }
};

TEST_F(TimeStampTrustEndToEnd, AStampIsTakenOnlyFromAnAuthorityOfTheStore) {
    testsupport::TimeStampAuthority tsa;
    const fs::path roots = host().work() / "tsa-roots";
    fs::create_directories(roots);
    fs::copy_file(tsa.caCertificateFile(), roots / "loopback-root.pem");

    trust(roots);
    EXPECT_EQ(stampedSignature(tsa, "inside.txt"), "0");
    EXPECT_TRUE(fs::exists(host().work() / "inside.txt.sig"));
    struct stat info {};
    ASSERT_EQ(::stat((host().work() / "inside.txt.sig").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a signature file is the user's alone";

    // The identity's own authority is no time-stamp authority of the loopback one's chain.
    trust(host().demo().authorityCertificate);
    EXPECT_EQ(stampedSignature(tsa, "outside.txt"), "20017");
    EXPECT_FALSE(fs::exists(host().work() / "outside.txt.sig"));

    trust({});
    EXPECT_EQ(stampedSignature(tsa, "unchecked.txt"), "0");
}

}  // namespace
}  // namespace korvo::plugin::e2e
