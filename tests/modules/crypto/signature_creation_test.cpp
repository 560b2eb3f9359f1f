// The signature methods' bodies against the CryptoAPI stand-in, in process: files given by path, inline and as
// "temp", attached and detached, one type or one per file, CAdES-T through the loopback authority and its
// failures, and the profile checks; a failed request's files; the signing dialog's digest of a document as it showed
// it. Every signature is judged by openssl cms -verify, every stamp by openssl ts -verify, every digest by openssl
// dgst.
#include "signing_fixture.h"

#include "crypto_core/format/records.h"
#include "crypto_core/format/signature.h"
#include "crypto_module/functions.h"
#include "crypto_module/listing.h"
#include "crypto_select/certificate_loading.h"

#include "process/request_client.h"
#include "shared/base64.h"
#include "shared/chunk_store.h"
#include "shared/file_info.h"
#include "shared/kept_document.h"
#include "shared/message.h"

#include "signing/preview_reading.h"
#include "testsupport/base64_texts.h"
#include "testsupport/error_code.h"
#include "testsupport/request_data.h"

#include <testsupport/cms_time_stamp.h>
#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/time_stamp_authority.h>

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <rapidjson/document.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin::wincrypt_test {
namespace {

namespace fs = boost::filesystem;
using testsupport::codeOf;
using Mode = testsupport::TimeStampAuthority::Mode;

const std::string document = "the document's text, signed as it stands\n";

class SignatureCreationTest : public SigningFixture {
protected:
    void SetUp() override {
        SigningFixture::SetUp();
        certificate_ = issue("Signer", "1", "80", " key-usage=80");
        writeWork("report.pdf", capi_test::toBytes(document));
    }

    // The request's certificate record: the certificate's DER, inline in base64.
    std::string certificateRecord() const {
        return R"({"content":")" + base64::encode(certificate_->raw()) + R"(","contentEncoding":"base64"})";
    }

    std::string reportPath() const { return work("report.pdf").string(); }

    // The answer of "signatureV2" (or "signature") for the request's files and other keys.
    std::string sign(const std::string& files, const std::string& rest, bool isV2 = true,
                     const std::map<std::string, std::string>& profile = {}) {
        auto message = boost::make_shared<format::Message>();
        message->method.data = R"({"files":[)" + files + R"(],"certificate":)" + certificateRecord() + rest + "}";
        for (const auto& [name, value] : profile) {
            message->meta.profile[name] = value;
        }
        return internal::signature(Session::instance(), message, isV2);
    }

    static std::vector<FileInfo> signatures(const std::string& answer) {
        rapidjson::Document parsed;
        json_dto::parse(parsed, answer);
        EXPECT_TRUE(parsed.IsObject()) << answer;
        return json_dto::from_json<std::vector<FileInfo>>(parsed["signatures"]);
    }

    // The signature's bytes: the file beside the input, or the inline content in its encoding.
    std::string bytesOf(const FileInfo& signature) const {
        if (!signature.path.empty()) {
            return testsupport::readFile(signature.path);
        }
        return signature.contentEncoding == "base64" ? base64::decode(signature.content) : signature.content;
    }

    // openssl cms -verify of the signature over the data (given beside a detached one); the content it gives back.
    std::string check(const FileInfo& signature, const std::string& name, bool detached,
                      const std::string& data = document) {
        writeWork(name, capi_test::toBytes(bytesOf(signature)));
        if (detached) {
            writeWork(name + ".data", capi_test::toBytes(data));
        }
        return verified(name, detached ? name + ".data" : "");
    }

    // "signature" of documents sent in chunks, each document's base64 text cut every `cut` characters, through the
    // chunk store as the message handler hands a chunked request to it; the store's refusal passes to the caller.
    std::string signInChunks(const std::vector<std::string>& texts, std::size_t cut) {
        std::vector<std::vector<std::string>> documents;
        for (const std::string& text : texts) {
            documents.emplace_back();
            for (std::size_t at = 0; at < text.size(); at += cut) {
                documents.back().push_back(text.substr(at, cut));
            }
        }
        return signInPieces(documents);
    }

    // The same with each document's content chunks given.
    std::string signInPieces(const std::vector<std::vector<std::string>>& documents) {
        std::vector<std::pair<std::string, std::string>> pieces{{R"({"files":[)", ""}};
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const std::string id = std::to_string(i + 1);
            pieces.emplace_back(
                (i == 0 ? "" : ",") + std::string(R"({"id":")") + id + R"(","contentEncoding":"base64","content":")",
                "doc-" + id);
            for (const std::string& piece : documents[i]) {
                pieces.emplace_back(piece, "doc-" + id);
            }
            pieces.emplace_back(R"("})", "doc-" + id);
        }
        pieces.emplace_back(R"(],"certificate":)" + certificateRecord() + R"(,"type":"attached"})", "");
        const ChunkStore store(ChunkStore::rootPath(), 0);
        boost::shared_ptr<format::Message> whole;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            auto chunk = boost::make_shared<format::Message>();
            chunk->id = "in-chunks";
            chunk->method.data = pieces[i].first;
            chunk->meta.chunk = std::to_string(i + 1);
            chunk->meta.chunks = std::to_string(pieces.size());
            chunk->meta.id = pieces[i].second;
            whole = store.join(chunk);
        }
        EXPECT_NE(whole, nullptr);
        return whole ? internal::signature(Session::instance(), whole, false) : std::string();
    }

    boost::shared_ptr<wincrypt::Certificate> certificate_;
};

TEST_F(SignatureCreationTest, ByPathInlineAndTempAttachedAndDetached) {
    const std::string encoded = base64::encode(document);
    for (const std::string type : {"attached", "detached"}) {
        SCOPED_TRACE(type);
        const bool detached = type == "detached";
        const std::string files = R"({"id":"1","path":")" + reportPath() + R"("},)" +  //
                                  R"({"id":"2","content":")" + encoded + R"(","contentEncoding":"base64"},)" +
                                  R"({"id":"3","content":")" + encoded + R"(","contentEncoding":"temp"},)" +
                                  R"({"id":"4","name":"plain.txt","content":"plain text"})";
        const std::string answer = sign(files, R"(,"type":")" + type + R"(")");
        rapidjson::Document parsed;
        json_dto::parse(parsed, answer);
        EXPECT_EQ(std::string(parsed["certificate"]["hasPrivateKey"].GetString()), "true")
            << "the certificate as found where its key lives";

        const auto made = signatures(answer);
        ASSERT_EQ(made.size(), 4u);
        // In the request's order, whatever order they were signed in.
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i].id, std::to_string(i + 1));
        }
        const std::string extension = detached ? ".pdf.sig" : ".pdf.p7s";
        EXPECT_EQ(made[0].path, work("report" + extension).string()) << "beside the input";
        EXPECT_EQ(made[0].contentEncoding, "binary");
        EXPECT_TRUE(made[0].content.empty());
        EXPECT_EQ(made[1].contentEncoding, "base64");
        EXPECT_EQ(made[2].contentEncoding, "base64") << "temp comes back in base64";
        EXPECT_TRUE(made[2].path.empty());
        EXPECT_EQ(made[3].contentEncoding, "binary");
        EXPECT_EQ(made[3].name, "plain.txt");
        // A temp file's content is signed as it came; only "base64" is decoded first.
        const std::string data[] = {document, document, encoded, "plain text"};
        for (std::size_t i = 0; i < made.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(check(made[i], type + std::to_string(i) + ".p7s", detached, data[i]), data[i]);
        }
    }
}

TEST_F(SignatureCreationTest, OneTypePerFileAndTheSameFilesForBothMethods) {
    const std::string files = R"({"id":"a","path":")" + reportPath() + R"("},{"id":"b","content":")" +
                              base64::encode(document) + R"(","contentEncoding":"base64"})";
    const std::string params = R"(,"filesSignParams":[{"id":"a","type":"detached"},{"id":"b","type":"attached"}])";
    const auto made = signatures(sign(files, params));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].path, work("report.pdf.sig").string());
    check(made[0], "a.sig", true);
    EXPECT_EQ(check(made[1], "b.p7s", false), document);

    // "signature" answers with the list alone.
    const auto list = json_dto::from_json<std::vector<FileInfo>>(sign(files, params, false));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, made[0].path);
    EXPECT_EQ(list[1].id, "b");
}

TEST_F(SignatureCreationTest, CadesTThroughTheLoopbackAuthority) {
    testsupport::TimeStampAuthority tsa;
    const std::string files = R"({"path":")" + reportPath() + R"("},{"content":")" + base64::encode(document) +
                              R"(","contentEncoding":"base64"})";
    for (const std::string type : {"attached", "detached"}) {
        SCOPED_TRACE(type);
        const auto made = signatures(
            sign(files, R"(,"type":")" + type + R"(","timestamp":{"require":"true","tsaUrl":")" + tsa.url() + R"("})"));
        ASSERT_EQ(made.size(), 2u);
        for (std::size_t i = 0; i < made.size(); ++i) {
            SCOPED_TRACE(i);
            check(made[i], type + std::to_string(i) + ".p7s", type == "detached");
            const testsupport::OpensslRun stamp =
                testsupport::verifyTimeStamp(bytesOf(made[i]), tsa.caCertificateFile(), work(type));
            EXPECT_NE(stamp.output.find("Verification: OK"), std::string::npos) << stamp.output;
        }
    }
}

TEST_F(SignatureCreationTest, TimeStampFailuresLeaveNoSignatureFile) {
    testsupport::TimeStampAuthority tsa;
    tsa.setSilence(std::chrono::milliseconds(4000));
    const struct {
        Mode mode;
        unsigned status;
        int code;
    } rows[] = {
        // A 4xx answer refuses the request; any other status but 200 is a failing service.
        {Mode::httpError, 404, 20015},  {Mode::httpError, 400, 20015}, {Mode::httpError, 500, 20014},
        {Mode::httpError, 503, 20014},  {Mode::httpError, 204, 20014}, {Mode::redirect, 0, 20014},
        {Mode::silent, 0, 20014},  // no answer within the 3 seconds
        {Mode::status, 0, 20016},  // a rejection
        {Mode::badSignature, 0, 20017},
    };
    const std::string files = R"({"path":")" + reportPath() + R"("})";
    const std::string rest = R"(,"type":"detached","timestamp":{"require":"1","tsaUrl":")" + tsa.url() + R"("})";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        tsa.setMode(row.mode);
        tsa.setHttpStatus(row.status);
        EXPECT_EQ(codeOf([&] { sign(files, rest); }), row.code);
        EXPECT_FALSE(fs::exists(work("report.pdf.sig")));
    }
}

TEST_F(SignatureCreationTest, ProfileChecksOfTheCertificate) {
    const std::string files = R"({"path":")" + reportPath() + R"("})";
    // The self-signed certificate is valid now but chains to no trusted root.
    EXPECT_EQ(codeOf([&] { sign(files, R"(,"type":"detached")", true, {{"cert_validity", "true"}}); }), 0);
    EXPECT_EQ(codeOf([&] { sign(files, R"(,"type":"detached")", true, {{"certificate_chain", "1"}}); }), 30055);

    certificate_ = issue("Expired", "1", "80", " key-usage=80 not-before=20200101000000Z not-after=20210101000000Z");
    fs::remove(work("report.pdf.sig"));
    EXPECT_EQ(codeOf([&] { sign(files, R"(,"type":"detached")", true, {{"cert_validity", "true"}}); }), 30056);
    EXPECT_FALSE(fs::exists(work("report.pdf.sig"))) << "refused before any file was read";
    EXPECT_EQ(codeOf([&] { sign(files, R"(,"type":"detached")", true, {{"cert_validity", "false"}}); }), 0);
}

TEST_F(SignatureCreationTest, CertificateThatCannotBeRead) {
    const auto message = boost::make_shared<format::Message>();
    message->method.data = R"({"files":[{"content":"YQ=="}],"type":"attached","certificate":{"content":"junk"}})";
    EXPECT_EQ(codeOf([&] { internal::signature(Session::instance(), message, false); }), 30014);
    message->method.data = R"({"files":[{"content":"YQ=="}],"type":"attached"})";
    EXPECT_EQ(codeOf([&] { internal::signature(Session::instance(), message, false); }), 30014);
}

// Every signature file is worked out before anything is signed: one that would land on an input of the request (a
// document, the certificate's file, by name, link or hard link) or on another signature file is refused, and
// nothing is written.
TEST_F(SignatureCreationTest, OutputsMeetingAnInputOrEachOtherAreRefusedBeforeAnythingIsWritten) {
    writeWork("doc", capi_test::toBytes(document));
    writeWork("doc.p7s", capi_test::toBytes("an earlier signature"));
    writeWork("signer.p7s", capi_test::toBytes(certificate_->raw()));
    writeWork("signer", capi_test::toBytes(document));
    fs::create_symlink(work("report.pdf"), work("pointed.p7s"));
    writeWork("pointed", capi_test::toBytes(document));
    fs::create_hard_link(work("report.pdf"), work("linked.p7s"));
    writeWork("linked", capi_test::toBytes(document));
    const auto byPath = [&](const std::string& name) { return R"({"path":")" + work(name).string() + R"("})"; };
    struct Case {
        const char* label;
        std::string files;
        std::string certificate;
    };
    const std::string inlineCertificate = certificateRecord();
    const Case cases[] = {
        {"a document's signature on another document", byPath("doc.p7s") + "," + byPath("doc"), inlineCertificate},
        {"on the certificate's file", byPath("signer"), byPath("signer.p7s")},
        {"two signatures in one place", byPath("report.pdf") + "," + byPath("report.pdf"), inlineCertificate},
        {"through a link onto a document", byPath("report.pdf") + "," + byPath("pointed"), inlineCertificate},
        {"onto a hard link of a document", byPath("report.pdf") + "," + byPath("linked"), inlineCertificate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto message = boost::make_shared<format::Message>();
        message->method.data =
            R"({"files":[)" + c.files + R"(],"type":"attached","certificate":)" + c.certificate + "}";
        EXPECT_EQ(codeOf([&] { internal::signature(Session::instance(), message, true); }), 20024);
    }
    EXPECT_EQ(testsupport::readFile(work("doc.p7s")), "an earlier signature");
    EXPECT_EQ(testsupport::readFile(work("signer.p7s")), certificate_->raw());
    EXPECT_EQ(testsupport::readFile(work("report.pdf")), document);
    EXPECT_FALSE(fs::exists(work("report.pdf.p7s")));
    EXPECT_FALSE(fs::exists(work("doc.p7s.p7s")));
}

// A record that has a path is measured and read by the file it names, whatever content it also carries; and the
// reader holds a signature that carries its document to the limit the checks applied, however the file changes.
TEST_F(SignatureCreationTest, FilesAreMeasuredAndReadByTheirPathUpToTheirLimit) {
    const fs::path large = work("large.bin");
    { std::ofstream(large.string()); }
    fs::resize_file(large, 104857600 + 1);
    const std::string largeRecord = R"({"path":")" + large.string() + R"(","content":"x"})";
    EXPECT_EQ(codeOf([&] { sign(largeRecord, R"(,"type":"attached")"); }), 20021);

    // Past the checks, as a file that grows after them is: the signature is not made.
    auto request = boost::make_shared<crypto::format::Signature>();
    request->type = "attached";
    request->certificate = json_dto::from_json<FileInfo>(certificateRecord());
    request->files.push_front(FileInfoEx(FileInfo("", large.string())));
    EXPECT_EQ(
        codeOf([&] { module::createSignature(Session::instance(), boost::make_shared<format::Message>(), request); }),
        20021);
    EXPECT_FALSE(fs::exists(work("large.bin.p7s")));

    // A certificate file is read up to 1 MiB, here a certificate whose file goes on past that.
    const std::string pem =
        "-----BEGIN CERTIFICATE-----\n" + base64::encode(certificate_->raw()) + "\n-----END CERTIFICATE-----\n";
    writeWork("long.pem", capi_test::toBytes(pem + std::string(1048576, '\n')));
    writeWork("short.pem", capi_test::toBytes(pem));
    auto message = boost::make_shared<format::Message>();
    const auto withCertificate = [&](const std::string& name) {
        message->method.data = R"({"files":[{"path":")" + reportPath() + R"("}],"type":"detached","certificate":)" +
                               R"({"path":")" + work(name).string() + R"(","content":"x"}})";
        return codeOf([&] { internal::signature(Session::instance(), message, false); });
    };
    EXPECT_EQ(withCertificate("short.pem"), 0);
    EXPECT_EQ(withCertificate("long.pem"), 30014);
    // Whole, the long file's bytes are a certificate: only the bound refuses the file.
    EXPECT_TRUE(crypto::tools::certificate(testsupport::readFile(work("long.pem"))));
    EXPECT_EQ(
        codeOf([&] { crypto::tools::certificate(Session::instance(), FileInfo("", work("long.pem").string()), ""); }),
        30014);
}

// A client that goes while its documents are signed (the signing dialog's request): the document being signed then
// is finished, no other is begun, and the request, failed, takes back the signatures it wrote; a client that is there,
// or a thread that serves none, has every document signed.
TEST_F(SignatureCreationTest, AClientThatGoesHasNoFurtherDocumentSigned) {
    writeWork("second.pdf", capi_test::toBytes(document));
    auto request = boost::make_shared<crypto::format::Signature>();
    request->type = "detached";
    request->certificate = json_dto::from_json<FileInfo>(certificateRecord());
    // Signed from the last to the first.
    request->files.push_front(FileInfoEx(FileInfo("", work("second.pdf").string())));
    request->files.push_front(FileInfoEx(FileInfo("", reportPath())));
    const struct {
        const char* name;
        int goesBefore;  // the call of the check before which the client goes; 0: never
        bool served;     // the thread serves a client
        int code;
        bool second;
        bool first;
    } rows[] = {
        {"goes after the first document", 2, true, 20003, false, false},
        {"gone before any", 1, true, 20003, false, false},
        {"stays", 0, true, 0, true, true},
        {"no client", 0, false, 0, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(work("report.pdf.sig"));
        fs::remove(work("second.pdf.sig"));
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const process::RequestClientScope serving(row.served ? ends[0] : -1);
        int calls = 0;
        const auto check = [&] {
            if (++calls == row.goesBefore) {
                ::close(ends[1]);
                ends[1] = -1;
            }
            module::endIfClientGone();
        };
        EXPECT_EQ(codeOf([&] {
                      module::createSignature(Session::instance(), boost::make_shared<format::Message>(), request, {},
                                              {check, {}, {}});
                  }),
                  row.code);
        EXPECT_EQ(fs::exists(work("second.pdf.sig")), row.second);
        EXPECT_EQ(fs::exists(work("report.pdf.sig")), row.first);
        for (const int end : ends) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
}

// A request that fails leaves no signature it wrote: twenty documents by path as the signing dialog showed them, the
// first rewritten in place while the others are signed (from the last to the first) fails with 20022; none of the
// signatures made before the change was found stays beside its document, and a signature file there from before
// stays the same file with the same bytes, also one that a signature of this request had replaced. No other file is
// left in the folder. A request that succeeds has every signature in its place and leaves nothing else either.
TEST_F(SignatureCreationTest, AFailedRequestLeavesNoSignatureAndEarlierFilesAsTheyWere) {
    constexpr int count = 20;
    const auto name = [](int i) { return "document " + std::to_string(i) + ".txt"; };
    const auto signatureOf = [&](int i) { return work(name(i) + ".sig"); };
    const auto request = boost::make_shared<crypto::format::Signature>();
    request->type = "detached";
    request->certificate = json_dto::from_json<FileInfo>(certificateRecord());
    for (int i = count; i >= 1; --i) {
        writeWork(name(i), capi_test::toBytes(document));
        request->files.push_front(FileInfoEx(FileInfo("", work(name(i)).string())));
    }
    // Signed first, and never signed.
    for (const int i : {count, 1}) {
        writeWork(name(i) + ".sig", capi_test::toBytes("an earlier signature"));
    }
    const auto node = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return std::make_pair(info.st_dev, info.st_ino);
    };
    const auto earlierLast = node(signatureOf(count));
    const auto earlierFirst = node(signatureOf(1));
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work(""))) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };
    const std::set<std::string> before = listing();
    const auto keep = [&] {
        KeptDocuments shown;
        for (const auto& file : request->files) {
            shown.push_back(KeptDocument::keep(file));
        }
        return shown;
    };

    int calls = 0;
    const auto changeTheFirst = [&] {
        // Nine signatures are made by then.
        if (++calls == 10) {
            std::fstream rewritten(work(name(1)).string(), std::ios::in | std::ios::out | std::ios::binary);
            rewritten << "THE DOCUMENT'S";
        }
    };
    EXPECT_EQ(codeOf([&] {
                  module::createSignature(Session::instance(), boost::make_shared<format::Message>(), request, {},
                                          {changeTheFirst, keep(), {}});
              }),
              20022);
    EXPECT_GE(calls, 10);
    for (int i = 2; i < count; ++i) {
        EXPECT_FALSE(fs::exists(signatureOf(i))) << name(i);
    }
    for (const int i : {count, 1}) {
        EXPECT_EQ(testsupport::readFile(signatureOf(i)), "an earlier signature") << name(i);
    }
    EXPECT_EQ(node(signatureOf(count)), earlierLast) << "the earlier file itself, put back";
    EXPECT_EQ(node(signatureOf(1)), earlierFirst);
    EXPECT_EQ(listing(), before);

    writeWork(name(1), capi_test::toBytes(document));
    const auto response = module::createSignature(Session::instance(), boost::make_shared<format::Message>(), request,
                                                  {}, {{}, keep(), {}});
    EXPECT_EQ(std::distance(response->signatures.begin(), response->signatures.end()), count);
    std::set<std::string> after = before;
    for (int i = 1; i <= count; ++i) {
        after.insert(signatureOf(i).filename().string());
    }
    EXPECT_EQ(listing(), after);
    EXPECT_EQ(check(response->signatures.front(), "first.sig", true), document);
}

// "Copy hash" of the signing dialog: the digest of a document given by path, with the certificate's algorithm, is of
// the bytes the dialog showed; a document rewritten in place since (its time set back or not) or replaced under its
// path, even by the same bytes, fails with 20022, as its signature would. Judged by openssl dgst with the gost engine.
TEST_F(SignatureCreationTest, TheDigestOfAShownDocumentIsOfTheBytesShown) {
    const FileInfo file("", reportPath());
    const auto digest = [&](const KeptDocument* shown) {
        return boost::algorithm::to_upper_copy(
            module::hash(Session::instance(), certificate_, file, "", "", shown)->hash);
    };
    const auto run = testsupport::runOpenssl({"dgst", "-engine", "gost", "-md_gost12_256", "-r", reportPath()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The line "<hex> *<file>" after the engine's own.
    const std::size_t mark = run.output.find(" *");
    ASSERT_NE(mark, std::string::npos) << run.output;
    const std::size_t line = run.output.rfind('\n', mark);
    const std::size_t from = line == std::string::npos ? 0 : line + 1;
    const std::string expected = boost::algorithm::to_upper_copy(run.output.substr(from, mark - from));
    ASSERT_EQ(expected.size(), 64u) << run.output;
    ASSERT_EQ(certificate_->hashAlgorithm(), "1.2.643.7.1.1.2.2");

    EXPECT_EQ(digest(KeptDocument::keep(file).get()), expected);
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"rewritten in place",
         [&] {
             std::fstream rewritten(reportPath(), std::ios::in | std::ios::out | std::ios::binary);
             rewritten << "THE";
         }},
        {"replaced by the same bytes",
         [&] {
             writeWork("copy.pdf", capi_test::toBytes(document));
             fs::rename(work("copy.pdf"), work("report.pdf"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeWork("report.pdf", capi_test::toBytes(document));
        const auto shown = KeptDocument::keep(file);
        c.change();
        EXPECT_EQ(codeOf([&] { digest(shown.get()); }), 20022);
    }
    // Without the file as shown ("hash" itself), the path's file as it is now.
    writeWork("report.pdf", capi_test::toBytes(document));
    EXPECT_EQ(digest(nullptr), expected);
}

// Short documents sent inline in base64 sign, padding and all: every length from 1 to 12 bytes, the text as openssl
// base64 writes it, each signature's content given back by openssl cms -verify. A text that is no whole base64 is
// refused with 20022, also where the codec alone would stop at its first "=" and sign what comes before.
TEST_F(SignatureCreationTest, ShortDocumentsInBase64SignAndTextsThatAreNoBase64AreRefused) {
    const std::string bytes("doc 1\0\xFF\xD0\xB0 ok", 12);
    std::vector<std::string> documents;
    std::string files;
    for (std::size_t n = 1; n <= bytes.size(); ++n) {
        documents.push_back(bytes.substr(0, n));
        const std::string name = "short" + std::to_string(n);
        writeWork(name, capi_test::toBytes(documents.back()));
        const capi_test::ToolRun encoded = openssl({"base64", "-A", "-in", name});
        ASSERT_EQ(encoded.exitCode, 0) << encoded.out;
        // The tool's line, with the line end it writes, as JSON writes it.
        const std::string text = encoded.out.substr(0, encoded.out.find_last_not_of("\r\n") + 1) + R"(\n)";
        files +=
            (files.empty() ? "" : ",") + std::string(R"({"content":")") + text + R"(","contentEncoding":"base64"})";
    }
    const auto made = json_dto::from_json<std::vector<FileInfo>>(sign(files, R"(,"type":"attached")", false));
    ASSERT_EQ(made.size(), documents.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(documents[i].size());
        EXPECT_EQ(check(made[i], "short" + std::to_string(i + 1) + ".p7s", false, documents[i]), documents[i]);
    }

    // The texts as JSON writes them.
    const struct {
        const char* what;
        const char* text;
    } refused[] = {
        {"padding inside the text", "eA==eA=="},
        // Past the first ten characters, where a look at the start of the text sees nothing amiss.
        {"more text after the padding", "ZG9jdW1lbnQgMQ==ZXZpbCB0YWls"},
        {"a character after the padding", "ZG9jdW1lbnQgMQ=A"},
        {"a line break between the padding and more text", R"(ZG9jdW1lbnQgMQ==\nZg==)"},
        {"padding past the last group", "ZG9jdW1lbnQgMQ==="},
        {"text after the padding", "eA=A"},
        {"a line break inside a short text", R"(YW\nI=)"},
        {"padding short of the group", "eA="},
        {"padding past the group", "YWI=="},
        {"padding after a whole group", "YWJj="},
        {"three padding characters", "YWJjZ==="},
        {"padding alone", "="},
        {"three padding characters alone", "==="},
        {"a whole group of padding", "===="},
        {"one character past the groups", "YWJjZ"},
        {"shorter than a group", "YWI"},
        {"a line break inside", R"(YWJj\nZGVm)"},
        {"a blank inside", "YWJj ZGVm"},
        {"a tab inside", R"(YWJj\tZGVm)"},
        {"a character outside the alphabet", "YWJj!GVm"},
        {"the URL alphabet", "YW-jZG_m"},
        {"a letter outside ASCII", "YWJjZGVmа"},
        {"a zero character", R"(YWJj\u0000ZGVm)"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        const std::string file = std::string(R"({"content":")") + row.text + R"(","contentEncoding":"base64"})";
        EXPECT_EQ(codeOf([&] { sign(file, R"(,"type":"attached")", false); }), 20022);
    }
}

// A document's base64 gives one answer on every road that reads it, for the texts the file record's own table reads:
// inline in a "signature" request, in chunks through the chunk store (cut on groups of four, as senders cut, and
// across them, or a text a chunk, each piece encoded on its own, with its line end or without), and in the signing
// dialog's text preview. A
// well-formed text signs its bytes, as openssl cms -verify gives them back, and the preview shows them; any other text
// is refused with 20022 on every road, including the chunked one, where the codec alone stopped at a piece's first "="
// and signed the part before it.
TEST_F(SignatureCreationTest, ABase64DocumentGivesOneAnswerOnEveryRoad) {
    const auto& wellFormed = testsupport::wellFormedBase64();
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> eachPieceItsOwn;
    std::vector<std::vector<std::string>> eachPieceALine;
    std::string files;
    for (const auto& row : wellFormed) {
        texts.push_back(row.text);
        eachPieceItsOwn.push_back(testsupport::encodedPieces(row.bytes, 2));
        eachPieceALine.push_back(eachPieceItsOwn.back());
        for (std::string& piece : eachPieceALine.back()) {
            piece += "\n";
        }
        files += (files.empty() ? "" : ",") +
                 testsupport::JsonObject().text("content", row.text).text("contentEncoding", "base64").str();
    }
    const std::pair<const char*, std::function<std::string()>> roads[] = {
        {"inline", [&] { return sign(files, R"(,"type":"attached")", false); }},
        {"in chunks of four", [&] { return signInChunks(texts, 4); }},
        {"in chunks of three", [&] { return signInChunks(texts, 3); }},
        {"in chunks of a text each", [&] { return signInPieces(eachPieceItsOwn); }},
        {"in chunks of a line each", [&] { return signInPieces(eachPieceALine); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.first);
        std::string answer;
        EXPECT_EQ(codeOf([&] { answer = road.second(); }), 0);
        const auto made = answer.empty() ? std::vector<FileInfo>() : json_dto::from_json<std::vector<FileInfo>>(answer);
        EXPECT_EQ(made.size(), answer.empty() ? 0 : wellFormed.size());
        for (std::size_t i = 0; i < made.size(); ++i) {
            SCOPED_TRACE(wellFormed[i].what);
            EXPECT_EQ(check(made[i], "road" + std::to_string(i) + ".p7s", false, wellFormed[i].bytes),
                      wellFormed[i].bytes);
        }
    }
    for (const auto& row : wellFormed) {
        SCOPED_TRACE(row.what);
        const auto preview = ui::internal::readTextPreview(FileInfo(row.text, "", "base64"), nullptr, "attached", {});
        const auto bytes = ui::internal::readTextPreview(FileInfo(row.bytes, "", "binary"), nullptr, "attached", {});
        EXPECT_EQ(preview.documentBytes, row.bytes.size());
        EXPECT_EQ(preview.text, bytes.text);
    }

    for (const auto& row : testsupport::malformedBase64()) {
        SCOPED_TRACE(row.what);
        const std::string file = testsupport::JsonObject().text("content", row.text).text("contentEncoding", "base64");
        EXPECT_EQ(codeOf([&] { sign(file, R"(,"type":"attached")", false); }), 20022) << "inline";
        // Cut just after its padding, a text with more after it is two texts, as a sender of a text a chunk sends.
        for (const std::size_t cut : {4, 3}) {
            if (!testsupport::cutEndsAText(row.text, cut)) {
                EXPECT_EQ(codeOf([&] { signInChunks({row.text}, cut); }), 20022) << "in chunks of " << cut;
            }
        }
        EXPECT_EQ(
            codeOf([&] { ui::internal::readTextPreview(FileInfo(row.text, "", "base64"), nullptr, "attached", {}); }),
            20022)
            << "preview";
    }
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
