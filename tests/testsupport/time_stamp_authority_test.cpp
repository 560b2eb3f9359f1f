#include "testsupport/time_stamp_authority.h"

#include "shared/network.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <QCoreApplication>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvo::plugin::testsupport {
namespace {

namespace fs = boost::filesystem;
using KeyType = TimeStampAuthority::KeyType;
using Mode = TimeStampAuthority::Mode;
using network::exception::HttpError;
using network::exception::TimeoutError;
using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What a plain HTTP client got back.
struct PlainAnswer {
    unsigned status = 0;
    std::string head;  // the status line and the headers
    std::string body;

    // The value of the header, empty when there is none.
    std::string header(const std::string& name) const {
        const std::string key = "\r\n" + name + ": ";
        const auto at = head.find(key);
        return at == std::string::npos
                   ? std::string()
                   : head.substr(at + key.size(), head.find("\r\n", at + key.size()) - at - key.size());
    }
};

// One request by a plain HTTP/1.1 client, for what network::post cannot send or show: other methods, headers. The
// authority closes every connection after its answer, so the answer is all that comes before the end.
PlainAnswer plainRequest(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& contentType, const std::string& body) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!contentType.empty()) {
        request += "Content-Type: " + contentType + "\r\n";
    }
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string received;
    boost::system::error_code error;
    boost::asio::read(socket, boost::asio::dynamic_buffer(received), error);
    PlainAnswer answer;
    const auto headEnd = received.find("\r\n\r\n");
    answer.head = received.substr(0, headEnd + 2);
    answer.body = headEnd == std::string::npos ? std::string() : received.substr(headEnd + 4);
    if (received.compare(0, 9, "HTTP/1.1 ") == 0) {
        answer.status = static_cast<unsigned>(std::stoul(received.substr(9, 3)));
    }
    return answer;
}

// A program may use OpenSSL before anything loads the gost engine, and OpenSSL's name map then never learns the
// engine's digest names. The authority must tell its digests apart all the same, so this suite consults the map first.
class NameMapBeforeTheEngine : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr), 1);
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        ASSERT_NE(fetched, nullptr);
        EVP_MD_free(fetched);
    }
};
::testing::Environment* const nameMapBeforeTheEngine = ::testing::AddGlobalTestEnvironment(new NameMapBeforeTheEngine);

// Requests made by the openssl tool, posted with the system's own HTTP client, and the answers read back by the
// openssl tool. The network layer needs the process's application object; the suite makes one if nobody has.
class TimeStampAuthorityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "testsupport_tests";
            static char* argv[] = {name, nullptr};
            application_ = new QCoreApplication(argc, argv);
        }
    }
    static void TearDownTestSuite() {
        delete application_;
        application_ = nullptr;
    }

    void SetUp() override { writeFile(data(), "a signature value to be time-stamped\n"); }

    fs::path data() const { return folder.path() / "data.bin"; }
    fs::path file(const std::string& name) const { return folder.path() / name; }

    // A request over the data with the digest (an openssl option name), asking for the authority's certificate.
    fs::path query(const std::string& digest, const std::string& name) {
        const fs::path out = file(name + ".tsq");
        const OpensslRun run =
            runOpenssl({"ts", "-query", "-data", data().string(), "-" + digest, "-cert", "-out", out.string()});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return out;
    }

    // Posts the request as the product does and keeps the answer in a file beside it.
    static fs::path post(const std::string& url, const fs::path& request,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const std::string answer = network::post(url, readFile(request), "application/timestamp-query",
                                                 boost::posix_time::milliseconds(timeout.count()));
        fs::path reply = request;
        reply.replace_extension(".tsr");
        writeFile(reply, answer);
        return reply;
    }

    static OpensslRun text(const fs::path& reply) {
        return runOpenssl({"ts", "-reply", "-in", reply.string(), "-text"});
    }

    static OpensslRun verify(const fs::path& request, const fs::path& reply, const fs::path& caFile) {
        return runOpenssl(
            {"ts", "-verify", "-queryfile", request.string(), "-in", reply.string(), "-CAfile", caFile.string()});
    }

    // Whether the token's signature and chain verify, whatever it says.
    OpensslRun verifyTokenSignature(const fs::path& reply, const fs::path& caFile) {
        const fs::path token = file(reply.stem().string() + ".token");
        const OpensslRun extracted =
            runOpenssl({"ts", "-reply", "-in", reply.string(), "-token_out", "-out", token.string()});
        if (extracted.exitCode != 0) {
            return extracted;
        }
        return runOpenssl({"cms", "-verify", "-inform", "DER", "-in", token.string(), "-CAfile", caFile.string(),
                           "-purpose", "any", "-out", file("content.der").string()});
    }

    TempDir folder;

private:
    static inline QCoreApplication* application_ = nullptr;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(TimeStampAuthorityTest, GrantsVerifiableStampsForGostAndShaImprints) {
    struct Digest {
        const char* option;
        const char* shown;
    };
    const Digest digests[] = {{"md_gost12_256", "GOST R 34.11-2012 with 256 bit hash"},
                              {"md_gost12_512", "GOST R 34.11-2012 with 512 bit hash"},
                              {"md_gost94", "GOST R 34.11-94"},
                              {"sha256", "sha256"},
                              {"sha512", "sha512"}};
    for (const KeyType key : {KeyType::gost2012_256, KeyType::rsa}) {
        TimeStampAuthority tsa(TimeStampAuthority::Options{key});
        const std::string suffix = key == KeyType::rsa ? "-rsa" : "-gost";
        EXPECT_EQ(tsa.url(), "http://127.0.0.1:" + std::to_string(tsa.port()) + "/tsp");
        EXPECT_EQ(tsa.requestCount(), 0u);
        EXPECT_FALSE(tsa.lastRequest());
        std::size_t count = 0;
        for (const Digest& digest : digests) {
            const std::string name = digest.option + suffix;
            SCOPED_TRACE(name);
            const fs::path request = query(digest.option, name);
            const fs::path reply = post(tsa.url(), request);

            EXPECT_EQ(tsa.requestCount(), ++count);
            const auto received = tsa.lastRequest();
            ASSERT_TRUE(received);
            EXPECT_EQ(received->method, "POST");
            EXPECT_EQ(received->target, "/tsp");
            EXPECT_EQ(received->contentType, "application/timestamp-query");
            EXPECT_EQ(received->body, readFile(request));
            EXPECT_EQ(tsa.lastResponse(), readFile(reply));

            const OpensslRun shown = text(reply);
            EXPECT_EQ(shown.exitCode, 0) << shown.output;
            EXPECT_TRUE(contains(shown.output, "Status: Granted.")) << shown.output;
            EXPECT_TRUE(contains(shown.output, std::string("Hash Algorithm: ") + digest.shown)) << shown.output;
            EXPECT_TRUE(contains(shown.output, "CN=Test Time-Stamp Authority")) << shown.output;
            const OpensslRun verified = verify(request, reply, tsa.caCertificateFile());
            EXPECT_EQ(verified.exitCode, 0) << verified.output;
            EXPECT_TRUE(contains(verified.output, "Verification: OK")) << verified.output;
        }
        const fs::path der = file(key == KeyType::rsa ? "rsa.cer" : "gost.cer");
        const OpensslRun converted =
            runOpenssl({"x509", "-in", tsa.certificateFile().string(), "-outform", "DER", "-out", der.string()});
        EXPECT_EQ(converted.exitCode, 0) << converted.output;
        EXPECT_EQ(tsa.certificateDer(), readFile(der));
        // The chain is checked for real: the authority's own certificate is no trust anchor without its root.
        const std::string last = std::string("sha512") + suffix;
        const OpensslRun untrusted = verify(file(last + ".tsq"), file(last + ".tsr"), tsa.certificateFile());
        EXPECT_NE(untrusted.exitCode, 0) << untrusted.output;
    }
}

TEST_F(TimeStampAuthorityTest, WrongAnswersAreDetectablyWrong) {
    TimeStampAuthority tsa;
    struct Case {
        const char* name;
        Mode mode;
        long pkiStatus;
        const char* status;        // as `openssl ts -reply -text` shows it
        bool verifies;             // `openssl ts -verify` against the request accepts it
        const char* verifyError;   // in the output of a refused verification
        bool tokenSignatureValid;  // the token's own signature and chain, whatever it stamps
    };
    const Case cases[] = {
        {"good", Mode::good, 0, "Status: Granted.", true, "", true},
        {"bad-signature", Mode::badSignature, 0, "Status: Granted.", false, "signature failure", false},
        {"other-imprint", Mode::otherImprint, 0, "Status: Granted.", false, "message imprint mismatch", true},
        {"other-algorithm", Mode::otherHashAlgorithm, 0, "Status: Granted.", false, "message imprint mismatch", true},
        {"other-nonce", Mode::otherNonce, 0, "Status: Granted.", false, "nonce mismatch", true},
        {"modified", Mode::status, 1, "Status: Granted with modifications.", true, "", true},
        {"rejection", Mode::status, 2, "Status: Rejected.", false, "status code: rejection", false},
        {"waiting", Mode::status, 3, "Status: Waiting.", false, "status code: waiting", false},
        {"unwritable-signer", Mode::unwritableSigner, 0, "Status: Granted.", false, "certificate signature failure",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsa.setMode(c.mode);
        tsa.setPkiStatus(c.pkiStatus);
        const fs::path request = query("md_gost12_256", c.name);
        const fs::path reply = post(tsa.url(), request);

        const OpensslRun shown = text(reply);
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        EXPECT_TRUE(contains(shown.output, c.status)) << shown.output;
        const OpensslRun verified = verify(request, reply, tsa.caCertificateFile());
        EXPECT_EQ(verified.exitCode == 0, c.verifies) << verified.output;
        EXPECT_TRUE(contains(verified.output, c.verifyError)) << verified.output;
        const OpensslRun signature = verifyTokenSignature(reply, tsa.caCertificateFile());
        EXPECT_EQ(signature.exitCode == 0, c.tokenSignatureValid) << signature.output;
    }
    // The other digest of the imprint is shown as such.
    const OpensslRun shown = text(file("other-algorithm.tsr"));
    EXPECT_TRUE(contains(shown.output, "Hash Algorithm: sha256")) << shown.output;
}

TEST_F(TimeStampAuthorityTest, GarbageDoesNotParse) {
    TimeStampAuthority tsa;
    tsa.setMode(Mode::garbage);
    for (const std::string& body : {std::string("this is not a time-stamp response\n"), std::string()}) {
        tsa.setGarbage(body);
        const fs::path reply = post(tsa.url(), query("sha256", "garbage"));
        EXPECT_EQ(readFile(reply), body);
        const OpensslRun shown = text(reply);
        EXPECT_NE(shown.exitCode, 0) << shown.output;
    }
}

TEST_F(TimeStampAuthorityTest, HttpErrorsAndRefusalsCarryTheirStatus) {
    TimeStampAuthority tsa;
    const std::string request = readFile(query("sha256", "request"));
    tsa.setMode(Mode::httpError);
    for (const unsigned status : {500u, 503u, 400u, 204u}) {
        tsa.setHttpStatus(status);
        EXPECT_EQ(plainRequest(tsa.port(), "POST", "/tsp", "application/timestamp-query", request).status, status);
    }
    // The system's client sees every status but 200 as an HTTP error of that status.
    tsa.setHttpStatus(503);
    try {
        network::post(tsa.url(), request, "application/timestamp-query", boost::posix_time::seconds(10));
        ADD_FAILURE() << "503 did not fail";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 503);
    }

    // What a real authority refuses in any mode.
    tsa.setMode(Mode::good);
    struct Refusal {
        const char* method;
        const char* target;
        const char* contentType;
        unsigned status;
    };
    for (const Refusal& r :
         {Refusal{"GET", "/tsp", "", 405}, Refusal{"POST", "/other", "application/timestamp-query", 404},
          Refusal{"POST", "/tsp", "application/octet-stream", 415}, Refusal{"POST", "/tsp", "", 415}}) {
        const auto response = plainRequest(tsa.port(), r.method, r.target, r.contentType, request);
        EXPECT_EQ(response.status, r.status) << r.target << " " << r.contentType;
    }
    const auto granted = plainRequest(tsa.port(), "POST", "/tsp", "Application/TimeStamp-Query", request);
    EXPECT_EQ(granted.status, 200u);
    EXPECT_EQ(granted.header("Content-Type"), "application/timestamp-reply");
}

TEST_F(TimeStampAuthorityTest, RefusesRequestsNoAuthorityGrants) {
    TimeStampAuthority tsa;
    struct Case {
        const char* name;
        std::string body;
        const char* failure;
    };
    writeFile(file("not-der.tsq"), "not a request");
    // Version 1, an imprint of 32 bytes under 1.2.3.4.5, a digest OpenSSL does not know.
    std::string unknownDigest("\x30\x2f\x02\x01\x01\x30\x2a\x30\x06\x06\x04\x2a\x03\x04\x05\x04\x20", 17);
    unknownDigest.append(32, '\x5a');
    for (const Case& c :
         {Case{"not DER", readFile(file("not-der.tsq")), "Failure info: the data submitted has the wrong format"},
          Case{"MD5 imprint", readFile(query("md5", "md5")),
               "Failure info: unrecognized or unsupported algorithm identifier"},
          Case{"unknown digest", unknownDigest, "Failure info: unrecognized or unsupported algorithm identifier"}}) {
        SCOPED_TRACE(c.name);
        const std::string answer =
            network::post(tsa.url(), c.body, "application/timestamp-query", boost::posix_time::seconds(10));
        writeFile(file("refused.tsr"), answer);
        const OpensslRun shown = text(file("refused.tsr"));
        EXPECT_TRUE(contains(shown.output, "Status: Rejected.")) << shown.output;
        EXPECT_TRUE(contains(shown.output, c.failure)) << shown.output;
    }
}

TEST_F(TimeStampAuthorityTest, RedirectPointsToAGoodAnswerThatPostDoesNotFollow) {
    TimeStampAuthority tsa;
    tsa.setMode(Mode::redirect);
    const fs::path request = query("md_gost12_256", "request");
    const auto redirect = plainRequest(tsa.port(), "POST", "/tsp", "application/timestamp-query", readFile(request));
    EXPECT_EQ(redirect.status, 302u);
    EXPECT_EQ(redirect.header("Location"), tsa.movedUrl());

    try {
        post(tsa.url(), request);
        ADD_FAILURE() << "the redirect was taken for an answer";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 302);
    }
    EXPECT_EQ(tsa.requestCount(), 2u);
    EXPECT_EQ(tsa.lastRequest()->target, "/tsp");

    // A client that followed would have got a good stamp there.
    const fs::path reply = post(tsa.movedUrl(), request);
    const OpensslRun verified = verify(request, reply, tsa.caCertificateFile());
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_EQ(tsa.lastRequest()->target, "/tsp/moved");
}

TEST_F(TimeStampAuthorityTest, SilenceOutlastsTheClientTimeOut) {
    const fs::path request = query("md_gost12_256", "request");
    std::optional<TimeStampAuthority> tsa(std::in_place);
    tsa->setMode(Mode::silent);
    tsa->setSilence(std::chrono::milliseconds(1500));

    // The client's time-out is well above a loaded machine's connect time, so the request does arrive.
    EXPECT_THROW(post(tsa->url(), request, std::chrono::milliseconds(600)), TimeoutError);
    EXPECT_EQ(tsa->requestCount(), 1u);

    // Waited for long enough, the silent authority answers well, and not before its silence is over.
    auto start = Clock::now();
    const fs::path reply = post(tsa->url(), request, std::chrono::seconds(20));
    EXPECT_GE(millisecondsSince(start), 1450);
    const OpensslRun verified = verify(request, reply, tsa->caCertificateFile());
    EXPECT_EQ(verified.exitCode, 0) << verified.output;

    // Stopping does not wait for a silence in progress.
    tsa->setSilence(std::chrono::minutes(1));
    EXPECT_THROW(post(tsa->url(), request, std::chrono::milliseconds(600)), TimeoutError);
    const std::uint16_t port = tsa->port();
    start = Clock::now();
    tsa.reset();
    EXPECT_LT(millisecondsSince(start), 3000);
    EXPECT_THROW(plainRequest(port, "POST", "/tsp", "application/timestamp-query", "x"), boost::system::system_error);
}

}  // namespace
}  // namespace korvo::plugin::testsupport
