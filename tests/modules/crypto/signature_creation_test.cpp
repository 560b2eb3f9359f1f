// The signature methods' bodies against the CryptoAPI stand-in, in process: files given by path, inline and as
// "temp", attached and detached, one type or one per file, CAdES-T through the loopback authority and its
// failures, and the profile checks. Every signature is judged by openssl cms -verify, every stamp by openssl ts
// -verify.
#include "signing_fixture.h"

#include "crypto_module/functions.h"

#include "shared/base64.h"
#include "shared/file_info.h"
#include "shared/message.h"

#include "testsupport/error_code.h"

#include <testsupport/cms_time_stamp.h>
#include <testsupport/files.h>
#include <testsupport/time_stamp_authority.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <rapidjson/document.h>

#include <chrono>
#include <string>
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
        parsed.Parse(answer.c_str());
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
        parsed.Parse(answer.c_str());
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

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
