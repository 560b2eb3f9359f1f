// The token PIN typed as a user types it: the staged host shows its PIN dialog on an X server of the test's own
// (Xvfb), and xdotool types into it. A certificate is installed onto the token and deleted again, judged by
// pkcs11-tool; wrong PINs show in the dialog, and the one that locks the token ends the request with 30052.
#include "token_host.h"

#include "softtoken_fixture.h"
#include "virtual_display.h"

#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_until.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <future>
#include <memory>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<VirtualDisplay>& display() {
    static std::unique_ptr<VirtualDisplay> instance;
    return instance;
}

class TokenPinEntry : public TokenHostTest {
protected:
    static void SetUpTestSuite() {
        display() = std::make_unique<VirtualDisplay>();
        startTokenHost({"rutoken", "jacarta", "esmart"}, display()->name());
    }
    static void TearDownTestSuite() {
        TokenHostTest::TearDownTestSuite();
        display().reset();
    }

    void SetUp() override {
        TokenHostTest::SetUp();
        root().reset();
        root().addToken(token(0, "Rutoken ECP", "R0000001", "Test token"));
        const fs::path folder = host().work();
        fs::create_directories(folder);
        key_ = folder / "holder.key.pem";
        certificate_ = folder / "holder.cert.pem";
        const auto made = testsupport::runOpenssl(
            {"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", key_.string()}, folder);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const auto issued =
            testsupport::runOpenssl({"req", "-new", "-x509", "-key", key_.string(), "-subj", "/CN=holder", "-days",
                                     "30", "-addext", "keyUsage=digitalSignature", "-out", certificate_.string()},
                                    folder);
        ASSERT_EQ(issued.exitCode, 0) << issued.output;
        root().importKey(0, key_, "holder", "");
        // The token was made anew under the serial of the previous test's, maybe between two looks of the slot
        // watch: a listing of all tokens drops what the modules cached of it.
        ASSERT_EQ(tokens("{}").code, "0");
        root().setCallLog(true);
    }

    // Waits until the token has answered the nth PIN and the dialog has read the token's flags after it, so that the
    // dialog is ready for the next key stroke.
    static void waitForAttempt(std::size_t nth) {
        const bool answered = testsupport::waitUntil(
            [nth] {
                const auto lines = testsupport::splitLines(testsupport::readFile(root().callLog()));
                std::size_t logins = 0;
                for (const auto& line : lines) {
                    if (line.find(" C_Login ") != std::string::npos) {
                        ++logins;
                    } else if (logins >= nth && line.find(" C_GetTokenInfo ") != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            30s);
        ASSERT_TRUE(answered) << "PIN " << nth << " never reached the token\n" << host().run().dump();
    }

    // The request on a connection of its own, answered while the test types.
    std::future<format::Message> later(const std::string& method, const std::string& data) {
        return std::async(std::launch::async, [method, data] {
            auto client = host().connect();
            client->send(json_dto::to_json(CryptoHost::request("pin-" + method, method, data)), 60s);
            return json_dto::from_json<format::Message>(client->receiveText(90s));
        });
    }

    // Waits for the PIN dialog, types the PIN into it and presses Enter.
    static void typePin(const std::string& pin) {
        const std::string found =
            display()->xdotool({"search", "--sync", "--onlyvisible", "--name", "^KorvoPlugin$"}, 30s);
        const std::string window = found.substr(0, found.find('\n'));
        display()->xdotool({"windowfocus", "--sync", window});
        display()->xdotool({"type", "--delay", "20", pin});
        display()->xdotool({"key", "Return"});
    }

    std::string request() const {
        return R"({"certificate":{"path":")" + certificate_.string() + R"("},"store":"Rutoken ECP R0000001"})";
    }

    static std::string pkcs11Objects() {
        const testsupport::TempDir scratch("pkcs11-tool-");
        testsupport::ChildProcess child;
        testsupport::ChildOptions options(scratch.path() / "out");
        options.noInput = true;
        testsupport::EnvironmentChanges environment = {
            {"SOFTTOKEN_DIR", host().run().softtokenRoot().string()},
            {"ASAN_OPTIONS", std::string("detect_leaks=0:abort_on_error=1")}};
        if (const std::string runtimes = softtoken_test::sanitizerRuntimes(); !runtimes.empty()) {
            environment["LD_PRELOAD"] = runtimes;
        }
        child.start("/usr/bin/pkcs11-tool", {"--module", SOFTTOKEN_LIBRARY, "-O"}, environment, options);
        const auto status = child.wait(30s);
        EXPECT_TRUE(status && status->exitCode == 0) << testsupport::readFile(scratch.path() / "out");
        return testsupport::readFile(scratch.path() / "out");
    }

    fs::path key_;
    fs::path certificate_;
};

TEST_F(TokenPinEntry, InstallAndDeleteWithTheTypedPin) {
    auto added = later("addCertificate", request());
    typePin("00000000");
    waitForAttempt(1);
    // The dialog stays with its error; the right PIN follows.
    typePin("12345678");
    ASSERT_EQ(added.wait_for(90s), std::future_status::ready);
    const auto addedReply = added.get();
    EXPECT_EQ(addedReply.code, "0") << addedReply.errorMessage << "\n" << host().run().dump();
    const std::string installed = pkcs11Objects();
    EXPECT_NE(installed.find("Certificate Object"), std::string::npos) << installed;

    // Not remembered: the PIN is asked again.
    auto deleted = later("deleteCertificate", request());
    typePin("12345678");
    ASSERT_EQ(deleted.wait_for(90s), std::future_status::ready);
    const auto deletedReply = deleted.get();
    EXPECT_EQ(deletedReply.code, "0") << deletedReply.errorMessage;
    EXPECT_EQ(pkcs11Objects().find("Certificate Object"), std::string::npos);
}

TEST_F(TokenPinEntry, TheWrongPinThatLocksTheTokenEndsWith30052) {
    softtoken::admin::PinChange lastTry;
    lastTry.triesLeft = 1;
    root().changePin(0, lastTry);
    auto added = later("addCertificate", request());
    typePin("00000000");
    waitForAttempt(1);
    // The dialog now says the token is locked and takes no PIN; the user closes it.
    display()->xdotool({"key", "Escape"});
    ASSERT_EQ(added.wait_for(90s), std::future_status::ready);
    const auto reply = added.get();
    EXPECT_EQ(reply.code, "30052") << reply.errorMessage;
    EXPECT_EQ(pkcs11Objects().find("Certificate Object"), std::string::npos);
}

}  // namespace
}  // namespace korvo::plugin::e2e
