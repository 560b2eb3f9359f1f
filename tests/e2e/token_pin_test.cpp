// The token PIN typed as a user types it: the staged host shows its PIN dialog on an X server of the test's own
// (Xvfb), and xdotool types into it. A certificate is installed onto the token and deleted again, judged by
// pkcs11-tool; wrong PINs show in the dialog, and the one that locks the token ends the request with 30052. Dialogs of
// two requests take turns: the keys typed into one never reach another request's, which opens only after it. A PIN
// dialog takes no key or click until it has been active a second with none aimed at it: the keys typed for a dialog a
// page closed or into another program, and a click meant for the page, never reach it, and nobody's try is spent.
#include "token_host.h"

#include "softtoken_fixture.h"
#include "virtual_display.h"

#include "crypto_core/format/records.h"
#include "shared/base64.h"
#include "shared/file_info.h"
#include "shared/hex.h"
#include "shared/json/binding.h"

#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_until.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <boost/filesystem/operations.hpp>

#include <signal.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

class TokenPinEntry : public TokenHostTest {
protected:
    static void SetUpTestSuite() { startOnDisplay({"rutoken", "jacarta", "esmart"}, false); }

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

    // The request on a connection of its own, answered while the test types. The PIN dialog it shows is the one past
    // inputMark_.
    std::future<format::Message> later(const std::string& method, const std::string& data) {
        inputMark_ = host().inputTaken("PIN dialog");
        return std::async(std::launch::async, [method, data] {
            auto client = host().connect();
            client->send(json_dto::to_json(CryptoHost::request("pin-" + method, method, data)), 60s);
            return json_dto::from_json<format::Message>(client->receiveText(90s));
        });
    }

    // Waits for the PIN dialog of the last request, until it takes input, types the PIN into it and presses Enter.
    void typePin(const std::string& pin, bool remember = false) const {
        typePinOnceTaken(display().waitForPinDialog(30s), inputMark_, pin, remember);
    }

    std::string request() const {
        return R"({"certificate":{"path":")" + certificate_.string() + R"("},"store":"Rutoken ECP R0000001"})";
    }

    static std::string pkcs11Objects() { return pkcs11Tool({"-O"}); }

    static std::string pkcs11Tool(const std::vector<std::string>& arguments) {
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
        std::vector<std::string> all = {"--module", SOFTTOKEN_LIBRARY};
        all.insert(all.end(), arguments.begin(), arguments.end());
        child.start("/usr/bin/pkcs11-tool", all, environment, options);
        const auto status = child.wait(30s);
        EXPECT_TRUE(status && status->exitCode == 0) << testsupport::readFile(scratch.path() / "out");
        return testsupport::readFile(scratch.path() / "out");
    }

    // The holder's certificate beside its key on the first token, and a second token in slot 1 with the first one's
    // PIN (default PINs are common), both made known to the modules.
    void addCertificateAndSecondToken() const {
        root().importCertificate(0, certificate_, "holder", "holder");
        root().addToken(token(1, "Rutoken ECP", "R0000002", "Second token"));
        ASSERT_EQ(tokens("{}").code, "0");
    }

    // A document of the test's own to sign.
    static fs::path document(const std::string& name) {
        const fs::path file = host().work() / name;
        testsupport::writeFile(file, "Pay 1 RUB to Ivanov (" + name + ")\n");
        return file;
    }

    // A detached "signature" of the document on the first token with its certificate; `rest` adds keys.
    std::string signatureData(const fs::path& file, const std::string& rest = {}) const {
        return R"({"files":[{"path":)" + json_dto::to_json(file.string()) + R"(}],"type":"detached","certificate":)" +
               R"({"path":)" + json_dto::to_json(certificate_.string()) + R"(},"provider":"Rutoken ECP R0000001")" +
               rest + "}";
    }

    // openssl's verdict on the reply's detached signature of the document, with the holder's certificate.
    void expectSigned(const format::Message& reply, const fs::path& file) const {
        ASSERT_EQ(reply.code, "0") << reply.errorMessage << "\n" << host().run().dump();
        const auto files = json_dto::from_json<std::vector<FileInfo>>(reply.method.result);
        ASSERT_EQ(files.size(), 1u) << reply.method.result;
        const auto verified = testsupport::runOpenssl(
            {"cms", "-verify", "-inform", "DER", "-binary", "-in", files[0].path, "-content", file.string(), "-CAfile",
             certificate_.string(), "-purpose", "any", "-out", (host().work() / "verified.out").string()});
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
    }

    // The PIN dialogs on screen: windows of the host's title other than the (larger) signing dialog.
    static std::vector<std::string> pinWindows() {
        std::vector<std::string> ids;
        for (const auto& window : display().windows(hostTitle)) {
            if (window.width != signingDialogWidth) {
                ids.push_back(window.id);
            }
        }
        return ids;
    }

    static std::vector<std::string> signingDialogs() {
        std::vector<std::string> ids;
        for (const auto& window : display().windows(hostTitle)) {
            if (window.width == signingDialogWidth) {
                ids.push_back(window.id);
            }
        }
        return ids;
    }

    // A PIN dialog on screen other than `other`, once one shows; empty when none has within the deadline.
    static std::string newPinWindow(const std::string& other, std::chrono::milliseconds deadline) {
        std::string found;
        testsupport::waitUntil(
            [&] {
                for (const std::string& id : pinWindows()) {
                    if (id != other) {
                        found = id;
                        return true;
                    }
                }
                return false;
            },
            deadline);
        return found;
    }

    // Focuses the signing dialog, waits until the one shown since the mark takes input and presses the key once,
    // as a user does; again, after a quiet moment longer than the dialogs' input delay, only while no signature has
    // begun on the first token.
    static void pressSignFiles(const std::string& dialog, std::size_t mark, const std::string& key) {
        focusUntilInputTaken(dialog, signingDialog, mark);
        const std::size_t signing = callLogMark();
        const auto begun = [signing] {
            const std::string log = testsupport::readFile(root().callLog());
            return log.find(" C_OpenSession slot=0 ", std::min(signing, log.size())) != std::string::npos;
        };
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            display().xdotool({"key", key});
        } while (!testsupport::waitUntil(begun, 1500ms) && std::chrono::steady_clock::now() < deadline);
    }

    // The " C_Login " lines of the call log since the mark.
    static std::size_t loginsSince(std::size_t mark) {
        const std::string log = testsupport::readFile(root().callLog());
        std::size_t count = 0;
        for (const auto& line : testsupport::splitLines(log.substr(std::min(mark, log.size())))) {
            count += line.find(" C_Login ") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // The " C_Login " lines of the call log since the mark that the token rejected (a wrong PIN: a try spent).
    static std::size_t wrongPinsSince(std::size_t mark) {
        const std::string log = testsupport::readFile(root().callLog());
        std::size_t count = 0;
        for (const auto& line : testsupport::splitLines(log.substr(std::min(mark, log.size())))) {
            count += line.find(" C_Login ") != std::string::npos && line.find("-> 0xA0") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Once the dialog takes input, the person types the PIN into it and presses Return: the request signs with no
    // wrong PIN tried since the mark.
    void personSigns(std::future<format::Message>& reply, const std::string& window, const fs::path& file,
                     std::size_t mark) const {
        typePinOnceTaken(window, inputMark_, "12345678");
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << host().run().dump();
        expectSigned(reply.get(), file);
        EXPECT_EQ(wrongPinsSince(mark), 0u) << "a PIN try was spent";
    }

    // How many dialogs have asked for their turn, by the host's log.
    static std::size_t turnsAsked() { return host().run().messages("ui: the dialog of request ").size(); }

    // The call log's size now: where a later look at it begins.
    static std::size_t callLogMark() { return testsupport::readFile(root().callLog()).size(); }

    // Waits until a request has come to the PIN prompt of the token in the slot since the mark: a thread opened a
    // session there and, with it still open, the prompt read the token's flags.
    static void waitForPrompt(std::size_t mark, CK_SLOT_ID slot) {
        const std::string opened = " C_OpenSession slot=" + std::to_string(slot) + " ";
        const std::string flags = " C_GetTokenInfo slot=" + std::to_string(slot) + " ";
        const bool reached = testsupport::waitUntil(
            [&] {
                const std::string log = testsupport::readFile(root().callLog());
                std::set<std::string> open;
                for (const auto& line : testsupport::splitLines(log.substr(std::min(mark, log.size())))) {
                    // "<pid> <thread> <function> ..."
                    const std::size_t first = line.find(' ');
                    const std::string thread = line.substr(first + 1, line.find(' ', first + 1) - first - 1);
                    if (line.find(opened) != std::string::npos) {
                        open.insert(thread);
                    } else if (line.find(" C_CloseSession ") != std::string::npos) {
                        open.erase(thread);
                    } else if (line.find(flags) != std::string::npos && open.count(thread) != 0) {
                        return true;
                    }
                }
                return false;
            },
            30s);
        ASSERT_TRUE(reached) << "no request came to the PIN prompt of slot " << slot << "\n" << host().run().dump();
    }

    // What pkcs11-tool tells of the token in the slot: its flags (a wrong PIN shows as "user PIN count low") and its
    // public objects (a new key pair's public key).
    static std::string tokenState(CK_SLOT_ID slot) {
        const std::string listing = pkcs11Tool({"-L"});
        const std::size_t begin = listing.find("Slot " + std::to_string(slot) + " (");
        const std::size_t end = begin == std::string::npos ? begin : listing.find("Slot ", begin + 1);
        return (begin == std::string::npos ? listing : listing.substr(begin, end - begin)) +
               pkcs11Tool({"--slot", std::to_string(slot), "-O"});
    }

    // A key held down until letGo (or the end of the scope): the X server repeats it into whatever has the focus.
    class HeldKey {
    public:
        explicit HeldKey(std::string key) : key_(std::move(key)) { display().xdotool({"keydown", key_}); }
        ~HeldKey() {
            if (down_) {
                display().xdotool({"keyup", key_});
            }
        }
        HeldKey(const HeldKey&) = delete;
        HeldKey& operator=(const HeldKey&) = delete;
        // Lets the key go in one run of xdotool with what comes before and after, so that nothing the test does
        // (starting a program takes a while on a busy machine) comes between them.
        void letGo(std::vector<std::string> before = {}, const std::vector<std::string>& after = {}) {
            down_ = false;
            before.insert(before.end(), {"keyup", key_});
            before.insert(before.end(), after.begin(), after.end());
            display().xdotool(before);
        }

    private:
        std::string key_;
        bool down_ = true;
    };

    static constexpr char hostTitle[] = "^KorvoPlugin$";
    static constexpr char signingDialog[] = "signing dialog";
    // How long a dialog that opened as keys came holds input back once they stop.
    static constexpr std::chrono::seconds inputDelay{1};
    static constexpr int signingDialogWidth = 680;
    // Where a person finds "remember" in the PIN dialog (515 x 225): its label, left of the middle, above the buttons.
    static constexpr int rememberX = 100;
    static constexpr int rememberY = 129;
    // And the PIN field, above it.
    static constexpr int fieldX = 250;
    static constexpr int fieldY = 76;

    fs::path key_;
    fs::path certificate_;
    std::size_t inputMark_ = 0;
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
    display().xdotool({"key", "Escape"});
    ASSERT_EQ(added.wait_for(90s), std::future_status::ready);
    const auto reply = added.get();
    EXPECT_EQ(reply.code, "30052") << reply.errorMessage;
    EXPECT_EQ(pkcs11Objects().find("Certificate Object"), std::string::npos);
}

// The request database's row of the container: provider name and public key text; empty when there is none.
std::pair<std::string, std::string> storedRow(const fs::path& database, const std::string& container) {
    std::pair<std::string, std::string> row;
    {
        QSqlDatabase reader = QSqlDatabase::addDatabase("QSQLITE", "e2e-token-reader");
        reader.setDatabaseName(QString::fromStdString(database.string()));
        EXPECT_TRUE(reader.open()) << database;
        QSqlQuery query(reader);
        query.prepare("SELECT providerName, publicKey FROM csrData WHERE container = ?");
        query.addBindValue(QString::fromStdString(container));
        EXPECT_TRUE(query.exec());
        if (query.next()) {
            row = {query.value(0).toString().toStdString(), query.value(1).toString().toStdString()};
        }
    }
    QSqlDatabase::removeDatabase("e2e-token-reader");
    return row;
}

// A request for a new key pair on the token, typed PIN and all: the request verifies, the new container is on the
// token and in the request database, and the certificate a CA issues for it installs back beside its key.
TEST_F(TokenPinEntry, RequestsOnTheTokenAndTheirCertificatesInstalledBesideTheKeys) {
    const fs::path folder = host().work();
    const fs::path caKey = folder / "ca.key.pem";
    const fs::path caCertificate = folder / "ca.cert.pem";
    ASSERT_EQ(testsupport::runOpenssl(
                  {"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", caKey.string()}, folder)
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::runOpenssl({"req", "-new", "-x509", "-key", caKey.string(), "-subj", "/CN=Token CA", "-days",
                                       "30", "-out", caCertificate.string()},
                                      folder)
                  .exitCode,
              0);
    struct Row {
        const char* paramSet;
        std::size_t keySize;
    };
    for (const Row& row : {Row{"1.2.643.7.1.2.1.1.1", 64}, Row{"1.2.643.7.1.2.1.2.1", 128}}) {
        SCOPED_TRACE(row.paramSet);
        auto requested = later("certificateRequest", std::string(R"({"subject":"CN=Token holder;O=Korvo Test",)") +
                                                         R"("provider":"Rutoken ECP R0000001","keyUsage":)"
                                                         R"("digitalSignature","publicKeyAlgorithmParamSet":")" +
                                                         row.paramSet + R"("})");
        typePin("12345678");
        ASSERT_EQ(requested.wait_for(90s), std::future_status::ready);
        const auto reply = requested.get();
        ASSERT_EQ(reply.code, "0") << reply.errorMessage << "\n" << host().run().dump();
        const auto response = json_dto::from_json<crypto::format::CertificateResponse>(reply.method.result);
        const std::string container = response.container.path;
        ASSERT_FALSE(container.empty());
        EXPECT_EQ(response.exportable, "false");

        const fs::path der = folder / "token-request.der";
        testsupport::writeFile(der, base64::decode(response.request.content));
        const auto verified =
            testsupport::runOpenssl({"req", "-inform", "DER", "-in", der.string(), "-verify", "-noout"}, folder);
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        EXPECT_NE(verified.output.find("verify OK"), std::string::npos) << verified.output;

        // The new container is on the token, and the database ties the request's key to it on this token: the
        // key's bytes (the end of the request's SubjectPublicKeyInfo), last byte first.
        const auto listed = tokens("{}");
        EXPECT_NE(listed.method.result.find("\"" + container + "\""), std::string::npos) << listed.method.result;
        const fs::path spki = folder / "token-request-key.der";
        ASSERT_EQ(testsupport::runOpenssl({"req", "-inform", "DER", "-in", der.string(), "-noout", "-pubkey", "-out",
                                           (folder / "token-request-key.pem").string()},
                                          folder)
                      .exitCode,
                  0);
        ASSERT_EQ(testsupport::runOpenssl({"pkey", "-pubin", "-in", (folder / "token-request-key.pem").string(),
                                           "-outform", "DER", "-out", spki.string()},
                                          folder)
                      .exitCode,
                  0);
        const std::string keyInfo = testsupport::readFile(spki);
        ASSERT_GT(keyInfo.size(), row.keySize);
        const auto stored = storedRow(host().run().dataDir() / "csr.db", container);
        EXPECT_EQ(stored.first, "Rutoken ECP R0000001");
        EXPECT_EQ(stored.second, hex::encode(keyInfo.substr(keyInfo.size() - row.keySize), "", true));

        // A CA issues the certificate; installed into the token's store it lands beside its key.
        const fs::path issued = folder / "token-issued.pem";
        const auto issuing =
            testsupport::runOpenssl({"x509", "-req", "-inform", "DER", "-in", der.string(), "-CA",
                                     caCertificate.string(), "-CAkey", caKey.string(), "-days", "30", "-set_serial",
                                     "0x" + std::to_string(10 + row.keySize), "-out", issued.string()},
                                    folder);
        ASSERT_EQ(issuing.exitCode, 0) << issuing.output;
        auto installed = later("addCertificate", R"({"certificate":{"path":")" + issued.string() +
                                                     R"("},"store":"Rutoken ECP R0000001"})");
        typePin("12345678");
        ASSERT_EQ(installed.wait_for(90s), std::future_status::ready);
        const auto installReply = installed.get();
        ASSERT_EQ(installReply.code, "0") << installReply.errorMessage << "\n" << host().run().dump();
        const auto certificates = host().call("certificates", R"({"store":"Rutoken ECP R0000001"})");
        ASSERT_EQ(certificates.code, "0") << certificates.errorMessage;
        EXPECT_NE(certificates.method.result.find(R"("container":")" + container + "\""), std::string::npos)
            << certificates.method.result;
    }
}

// A remembered PIN changed elsewhere costs the user one try at most: of three requests the first presents it once,
// the host forgets it, and each request asks the user (who closes the dialog).
TEST_F(TokenPinEntry, ARememberedPinChangedElsewhereIsTriedOnceAndTheDialogAsks) {
    auto added = later("addCertificate", request());
    typePin("12345678", true);
    ASSERT_EQ(added.wait_for(90s), std::future_status::ready);
    ASSERT_EQ(added.get().code, "0");

    adminTool({"pin", "--slot", "0", "--set", "11112222"});
    const auto rejected = [] {
        std::size_t count = 0;
        for (const auto& line : testsupport::splitLines(testsupport::readFile(root().callLog()))) {
            count += line.find(" C_Login ") != std::string::npos && line.find("-> 0xA0") != std::string::npos;
        }
        return count;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto deleted = later("deleteCertificate", request());
        focusUntilInputTaken(display().waitForPinDialog(30s), "PIN dialog", inputMark_);
        display().xdotool({"key", "Escape"});
        ASSERT_EQ(deleted.wait_for(90s), std::future_status::ready);
        EXPECT_EQ(deleted.get().code, "20003");
        EXPECT_EQ(rejected(), 1u) << "the remembered PIN is presented once";
    }
    EXPECT_NE(pkcs11Objects().find("Certificate Object"), std::string::npos) << "nothing was deleted";
}

// Page A signs on the first token and the user has typed half the PIN into its dialog when page B asks for a key
// pair on the second token (same PIN). B's prompt waits: the rest of the typing and Return reach A's dialog, A signs,
// and B's own dialog shows only then, with the second token untouched (no PIN tried, no key pair made); B is
// answered once the user closes it.
TEST_F(TokenPinEntry, TypingStaysInTheDialogShownWhileAnotherRequestsPromptWaits) {
    addCertificateAndSecondToken();
    const std::string tokenBefore = tokenState(1);
    const fs::path contract = document("contract-a.txt");
    auto a = later("signature", signatureData(contract));
    const std::string aWindow = display().waitForPinDialog(30s);
    focusUntilInputTaken(aWindow, "PIN dialog", inputMark_);
    display().xdotool({"type", "--delay", "20", "1234"});

    const std::size_t mark = callLogMark();
    const std::size_t turns = turnsAsked();
    auto b = later("certificateRequest",
                   R"({"subject":"CN=Page B","provider":"Rutoken ECP R0000002","keyUsage":"digitalSignature"})");
    waitForPrompt(mark, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return turnsAsked() > turns; }, 30s))
        << "B never asked for its dialog's turn\n"
        << host().run().dump();
    EXPECT_EQ(pinWindows(), std::vector<std::string>{aWindow}) << "B's PIN dialog opened over A's";
    // The user goes on typing where the focus is.
    display().xdotool({"type", "--delay", "20", "5678"});
    display().xdotool({"key", "Return"});
    ASSERT_EQ(a.wait_for(60s), std::future_status::ready) << host().run().dump();
    expectSigned(a.get(), contract);

    const std::string bWindow = newPinWindow(aWindow, 30s);
    ASSERT_FALSE(bWindow.empty()) << "B's own dialog never showed\n" << host().run().dump();
    EXPECT_EQ(b.wait_for(0s), std::future_status::timeout) << "B was answered before its dialog";
    EXPECT_EQ(tokenState(1), tokenBefore) << "the second token's PIN was tried or a key pair made on it";
    // It takes input once it has been active a moment with no key aimed at it.
    focusUntilInputTaken(bWindow, "PIN dialog", inputMark_);
    display().xdotool({"key", "Escape"});
    ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(b.get().code, "20003");
    EXPECT_EQ(tokenState(1), tokenBefore);
    EXPECT_EQ(testsupport::readFile(root().callLog()).find(" C_GenerateKeyPair "), std::string::npos);
}

// Page A's signing dialog shows a document when page B asks for a plain signature on the same token: B holds the
// token while its prompt waits, and its PIN dialog does not open over A's. "Sign files" in A takes the token
// meanwhile and asks for A's PIN over A's dialog; A is answered at once, and only then does B's prompt show.
TEST_F(TokenPinEntry, AnotherRequestsPromptWaitsForTheSigningDialogShown) {
    addCertificateAndSecondToken();
    const fs::path contract = document("contract-shown.txt");
    const std::size_t signMark = host().inputTaken(signingDialog);
    auto a = later("signature", signatureData(contract, R"(,"visualization":{"persistent":"false"})"));
    ASSERT_TRUE(testsupport::waitUntil([] { return signingDialogs().size() == 1; }, 30s))
        << "A's signing dialog never showed\n"
        << host().run().dump();
    const std::string dialog = signingDialogs().front();

    const std::size_t mark = callLogMark();
    const std::size_t turns = turnsAsked();
    auto b = later("signature", signatureData(document("contract-b.txt")));
    waitForPrompt(mark, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return turnsAsked() > turns; }, 30s))
        << "B never asked for its dialog's turn\n"
        << host().run().dump();
    EXPECT_TRUE(pinWindows().empty()) << "B's PIN dialog opened over A's signing dialog";
    // "Sign files" has the focus, and takes a key once the dialog has been active a while with none aimed at it:
    // Return once it does, and no more, so that none reaches the PIN dialog it opens.
    const std::size_t pinMark = host().inputTaken("PIN dialog");
    pressSignFiles(dialog, signMark, "Return");
    const std::string aPin = newPinWindow("", 30s);
    ASSERT_FALSE(aPin.empty()) << "A's signature asked for no PIN\n" << host().run().dump();
    typePinOnceTaken(aPin, pinMark, "12345678");
    const std::size_t bMark = host().inputTaken("PIN dialog");
    ASSERT_EQ(a.wait_for(60s), std::future_status::ready) << host().run().dump();
    expectSigned(a.get(), contract);

    const std::string bPin = newPinWindow(aPin, 30s);
    ASSERT_FALSE(bPin.empty()) << "B's PIN dialog never showed\n" << host().run().dump();
    EXPECT_TRUE(signingDialogs().empty());
    focusUntilInputTaken(bPin, "PIN dialog", bMark);
    display().xdotool({"key", "Escape"});
    ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(b.get().code, "20003");
}

// Page A's PIN dialog holds the first token for as long as its user takes. Two plain signatures of page B wait for
// that token on the host's last two connection threads (A has one, the suite's own connection another). Page B goes:
// its requests leave their wait for the token within a second, and their threads are free for another page, which is
// served while A's dialog stays open. A then signs with the PIN its user types.
TEST_F(TokenPinEntry, SignaturesWaitingForATokenFreeTheirThreadsWhenTheirPageGoes) {
    root().importCertificate(0, certificate_, "holder", "holder");
    ASSERT_EQ(tokens("{}").code, "0");
    const fs::path contract = document("contract-held.txt");
    const std::size_t aMark = host().inputTaken("PIN dialog");
    auto a = later("signature", signatureData(contract));
    const std::string aWindow = display().waitForPinDialog(30s);

    std::vector<std::unique_ptr<testsupport::WsClient>> pageB;
    for (const std::string id : {"waiting-1", "waiting-2"}) {
        pageB.push_back(host().connect());
        pageB.back()->send(
            json_dto::to_json(CryptoHost::request(id, "signature", signatureData(document(id + ".txt")))));
        ASSERT_TRUE(host().run().waitMessage("session: handle message: id: " + id, 30s)) << host().run().dump();
    }
    for (const auto& client : pageB) {
        client->drop();
    }

    testsupport::WsClient other;
    format::Message listed;
    try {
        EXPECT_EQ(other.connect(host().port(), {}, 5s), 101u);
        other.send(json_dto::to_json(CryptoHost::request("other-page", "tokens", "{}")), 5s);
        listed = json_dto::from_json<format::Message>(other.receiveText(5s));
    } catch (const testsupport::WsClient::Error& e) {
        ADD_FAILURE() << "no thread was free for another page: " << e.what();
    }
    EXPECT_EQ(listed.code, "0") << listed.errorMessage;
    EXPECT_EQ(pinWindows(), std::vector<std::string>{aWindow}) << "A's dialog closed";

    typePinOnceTaken(aWindow, aMark, "12345678");
    ASSERT_EQ(a.wait_for(60s), std::future_status::ready) << host().run().dump();
    expectSigned(a.get(), contract);
}

// Page A asks the PIN of the first token and page B a key pair on the second (same PIN), whose prompt waits for its
// turn. The user has typed half of A's PIN when A's page closes its connection: A's dialog goes, B's opens in its
// place (a window manager gives it the focus) and the user types on. The rest of the PIN and Return never reach B's
// dialog: no PIN is tried and no try spent before it takes input, once it has been active a moment with no key.
TEST_F(TokenPinEntry, TheDialogThatOpensAsAnotherClosesTakesNoneOfTheKeysTypedOn) {
    addCertificateAndSecondToken();
    const std::string tokenBefore = tokenState(1);
    const std::unique_ptr<testsupport::WsClient> pageA = host().connect();
    const std::size_t aMark = host().inputTaken("PIN dialog");
    pageA->send(json_dto::to_json(CryptoHost::request("pin-a", "signature", signatureData(document("contract-a.txt")))),
                60s);
    const std::string aWindow = display().waitForPinDialog(30s);
    focusUntilInputTaken(aWindow, "PIN dialog", aMark);

    const std::size_t mark = callLogMark();
    auto b = later("certificateRequest",
                   R"({"subject":"CN=Page B","provider":"Rutoken ECP R0000002","keyUsage":"digitalSignature"})");
    waitForPrompt(mark, 1);
    display().xdotool({"type", "--delay", "20", "1234"});
    pageA->drop();
    const std::string bWindow = newPinWindow(aWindow, 30s);
    ASSERT_FALSE(bWindow.empty()) << "B's dialog never showed\n" << host().run().dump();
    display().xdotool({"windowfocus", "--sync", bWindow});
    display().xdotool({"type", "--delay", "20", "5678"});
    display().xdotool({"key", "Return"});
    // It takes input only once every key before has come and gone.
    focusUntilInputTaken(bWindow, "PIN dialog", inputMark_);
    EXPECT_EQ(loginsSince(mark), 0u) << "keys typed for A tried a PIN\n" << host().run().dump();
    EXPECT_EQ(tokenState(1), tokenBefore) << "a try of the second token was spent";
    display().xdotool({"key", "Escape"});
    ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(b.get().code, "20003");
    EXPECT_EQ(testsupport::readFile(root().callLog()).find(" C_GenerateKeyPair "), std::string::npos);
}

// A page signs on the token with the dialog. "Sign files" is pressed, and the PIN dialog opens over the signing dialog
// a moment later (a window manager gives it the focus) while the keys meant for "Sign files" still come: Return held
// down, Space pressed twice with the PIN typed on at once, Tab and Space. None reaches the PIN dialog: no PIN is tried
// before it takes input, the PIN typed then signs, and "remember" stays clear, so the next signature asks again.
TEST_F(TokenPinEntry, ThePinDialogOverSignFilesTakesNoneOfTheKeysMeantForSignFiles) {
    root().importCertificate(0, certificate_, "holder", "holder");
    ASSERT_EQ(tokens("{}").code, "0");
    const struct {
        const char* name;
        const char* signKey;
        bool held;
        // xdotool's arguments, one run each.
        std::vector<std::vector<std::string>> onPinDialog;
    } rows[] = {
        {"return-held", "Return", true, {}},
        {"space-twice", "space", false, {{"key", "space"}, {"type", "--delay", "20", "12345678"}, {"key", "Return"}}},
        {"tab-space", "space", false, {{"key", "Tab", "space"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path contract = document(std::string("contract-") + row.name + ".txt");
        const std::size_t signMark = host().inputTaken(signingDialog);
        auto signedReply = later("signature", signatureData(contract, R"(,"visualization":{"persistent":"false"})"));
        ASSERT_TRUE(testsupport::waitUntil([] { return signingDialogs().size() == 1; }, 30s))
            << "the signing dialog never showed\n"
            << host().run().dump();
        const std::size_t mark = callLogMark();
        focusUntilInputTaken(signingDialogs().front(), signingDialog, signMark);
        std::string pin;
        {
            // Released on every way out, so that no key stays down for the tests after.
            struct Held {
                const char* key = nullptr;
                ~Held() {
                    if (key != nullptr) {
                        display().xdotool({"keyup", key});
                    }
                }
            } held;
            if (row.held) {
                display().xdotool({"keydown", row.signKey});
                held.key = row.signKey;
            } else {
                display().xdotool({"key", row.signKey});
            }
            pin = newPinWindow("", 30s);
            ASSERT_FALSE(pin.empty()) << "the signature asked for no PIN\n" << host().run().dump();
            display().xdotool({"windowfocus", "--sync", pin});
            for (const auto& arguments : row.onPinDialog) {
                display().xdotool(arguments);
            }
            if (row.held) {
                // The key goes on repeating into the PIN dialog for longer than the dialogs' input delay.
                std::this_thread::sleep_for(2 * inputDelay);
            }
        }
        // It takes input only once every key before has come and gone.
        focusUntilInputTaken(pin, "PIN dialog", inputMark_);
        EXPECT_EQ(loginsSince(mark), 0u) << "a key meant for \"Sign files\" tried a PIN\n" << host().run().dump();
        display().typePin(pin, "12345678");
        ASSERT_EQ(signedReply.wait_for(60s), std::future_status::ready) << host().run().dump();
        expectSigned(signedReply.get(), contract);

        auto next = later("signature", signatureData(document(std::string("next-") + row.name + ".txt")));
        std::string asked;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                asked = display().pinDialog();
                return !asked.empty() || next.wait_for(0s) == std::future_status::ready;
            },
            30s));
        ASSERT_FALSE(asked.empty()) << "the PIN was remembered: the next signature asked for nothing";
        focusUntilInputTaken(asked, "PIN dialog", inputMark_);
        display().xdotool({"key", "Escape"});
        ASSERT_EQ(next.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(next.get().code, "20003");
    }
}

// A page closes its PIN dialog after the person's second digit and asks again a moment later, longer than a second
// after the last key: the new dialog shows with the focus as the person holds the next digit down, and its repeats, its
// release, the last digits and Return go to the dialog. None of them is taken: it takes input only once it has been
// active a second with no key aimed at it, and no PIN is tried until the person, seeing the new dialog, types the PIN
// into it.
TEST_F(TokenPinEntry, APageThatAsksAgainAMomentAfterClosingItsDialogGetsNoneOfTheKeysTypedOn) {
    root().importCertificate(0, certificate_, "holder", "holder");
    ASSERT_EQ(tokens("{}").code, "0");
    const std::unique_ptr<testsupport::WsClient> pageA = host().connect();
    const std::size_t aMark = host().inputTaken("PIN dialog");
    pageA->send(json_dto::to_json(CryptoHost::request("pin-a", "signature", signatureData(document("first.txt")))),
                60s);
    const std::string aWindow = display().waitForPinDialog(30s);
    focusUntilInputTaken(aWindow, "PIN dialog", aMark);
    display().xdotool({"type", "--delay", "20", "12"});

    const std::size_t mark = callLogMark();
    pageA->drop();
    ASSERT_TRUE(testsupport::waitUntil([] { return pinWindows().empty(); }, 30s)) << "A's dialog stays";
    // The page's own timing, as the page that spent PIN tries asked again: 1.1 s after its first dialog closed.
    std::this_thread::sleep_for(1100ms);
    const fs::path contract = document("asked-again.txt");
    // Held from before the dialog shows, so that the keys come while it is shut however long the test takes to see it.
    HeldKey three("3");
    auto b = later("signature", signatureData(contract));
    const std::string bWindow = newPinWindow("", 30s);
    ASSERT_FALSE(bWindow.empty()) << "the page's second dialog never showed\n" << host().run().dump();
    three.letGo({"windowfocus", "--sync", bWindow}, {"key", "--delay", "20", "4", "5", "6", "7", "8", "Return"});
    // It takes input only after the keys, once every one of them has come and gone: none was taken, and none tried.
    focusUntilInputTaken(bWindow, "PIN dialog", inputMark_);
    EXPECT_EQ(loginsSince(mark), 0u) << "the keys typed for the closed dialog tried a PIN\n" << host().run().dump();
    personSigns(b, bWindow, contract, mark);
}

// The host is held up (stopped, as a loaded machine holds up its GUI thread) from a moment after its PIN dialog's wait
// began until after the dialog's second has run out, while the person types and presses Return into the dialog: when
// the host goes on, the dialog's timer is due and the keys, sent by the X server long before, wait in its queue. None
// of them is taken and no PIN is tried; the dialog takes input a second after them, and the PIN typed then signs.
TEST_F(TokenPinEntry, KeysTypedWhileTheHostIsHeldUpNeverReachTheDialogThatOpensAfterThem) {
    root().importCertificate(0, certificate_, "holder", "holder");
    ASSERT_EQ(tokens("{}").code, "0");
    const std::size_t mark = callLogMark();
    const fs::path contract = document("held-up.txt");
    // A key held down as the dialog shows and let go once it has the focus: the dialog's wait begins again with the
    // release, whatever the host did before, so that the test knows it is waiting.
    HeldKey held("x");
    auto reply = later("signature", signatureData(contract));
    const std::string pin = display().waitForPinDialog(30s);
    held.letGo({"windowfocus", "--sync", pin});
    // Time for the host to hear of the release, well within the dialog's second.
    std::this_thread::sleep_for(300ms);
    {
        // Goes on on every way out.
        struct HeldUp {
            pid_t pid;
            explicit HeldUp(pid_t host) : pid(host) { ::kill(pid, SIGSTOP); }
            ~HeldUp() { ::kill(pid, SIGCONT); }
            HeldUp(const HeldUp&) = delete;
            HeldUp& operator=(const HeldUp&) = delete;
        } stopped(host().run().pid());
        display().xdotool({"type", "--delay", "20", "345678"});
        display().xdotool({"key", "Return"});
        std::this_thread::sleep_for(inputDelay + 500ms);
    }
    focusUntilInputTaken(pin, "PIN dialog", inputMark_);
    // A Return taken would try the PIN a moment later.
    testsupport::waitUntil([&] { return loginsSince(mark) != 0; }, inputDelay);
    EXPECT_EQ(loginsSince(mark), 0u) << "the keys typed while the host was held up tried a PIN\n"
                                     << host().run().dump();
    personSigns(reply, pin, contract, mark);
}

// A click meant for the page lands on a PIN dialog that has just opened under the pointer, where "remember" is: it
// ticks nothing, and once the person has typed the PIN the next signature asks again. The same click on a dialog that
// takes input ticks "remember", and the next signature is made with no window (the click hits the box).
TEST_F(TokenPinEntry, AClickMeantForThePageTicksNothingInAPinDialogThatOpensUnderIt) {
    root().importCertificate(0, certificate_, "holder", "holder");
    ASSERT_EQ(tokens("{}").code, "0");
    const std::vector<std::string> clickRemember = {
        "mousemove", "--window", "", std::to_string(rememberX), std::to_string(rememberY), "click", "1"};
    const struct {
        const char* name;
        bool early;
    } rows[] = {{"just after it opened", true}, {"once it takes input", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t mark = callLogMark();
        const fs::path contract = document(std::string("clicked-") + (row.early ? "early" : "late") + ".txt");
        auto reply = later("signature", signatureData(contract));
        std::vector<std::string> click = clickRemember;
        if (row.early) {
            std::string pin;
            ASSERT_TRUE(testsupport::waitUntil([&] { return !(pin = display().pinDialog()).empty(); }, 30s))
                << "no PIN dialog showed\n"
                << host().run().dump();
            click[2] = pin;
            // The person's click at the page comes 80 ms after the dialog showed under the pointer.
            std::this_thread::sleep_for(80ms);
            display().xdotool(click);
            // The person clicks into the field, where the PIN goes, once the dialog takes input.
            focusUntilInputTaken(pin, "PIN dialog", inputMark_);
            display().xdotool(
                {"mousemove", "--window", pin, std::to_string(fieldX), std::to_string(fieldY), "click", "1"});
            display().xdotool({"type", "--delay", "20", "12345678"});
            display().xdotool({"key", "Return"});
            ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << host().run().dump();
            expectSigned(reply.get(), contract);
            EXPECT_EQ(wrongPinsSince(mark), 0u);
        } else {
            const std::string pin = display().waitForPinDialog(30s);
            click[2] = pin;
            focusUntilInputTaken(pin, "PIN dialog", inputMark_);
            display().xdotool({"type", "--delay", "20", "12345678"});
            display().xdotool(click);
            display().xdotool({"key", "Return"});
            ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << host().run().dump();
            expectSigned(reply.get(), contract);
        }

        const fs::path next = document(std::string("next-") + (row.early ? "early" : "late") + ".txt");
        auto nextReply = later("signature", signatureData(next));
        std::string asked;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                asked = display().pinDialog();
                return !asked.empty() || nextReply.wait_for(0s) == std::future_status::ready;
            },
            30s));
        if (row.early) {
            ASSERT_FALSE(asked.empty()) << "the click ticked \"remember\": the next signature asked for nothing";
            focusUntilInputTaken(asked, "PIN dialog", inputMark_);
            display().xdotool({"key", "Escape"});
            ASSERT_EQ(nextReply.wait_for(60s), std::future_status::ready);
            EXPECT_EQ(nextReply.get().code, "20003");
        } else {
            ASSERT_TRUE(asked.empty()) << "the click on a dialog that takes input missed \"remember\"";
            expectSigned(nextReply.get(), next);
        }
    }
    // The remembered PIN is forgotten, as it is once it no longer works, for the tests after.
    adminTool({"pin", "--slot", "0", "--set", "11112222"});
    auto forgetting = later("signature", signatureData(document("forgetting.txt")));
    focusUntilInputTaken(display().waitForPinDialog(30s), "PIN dialog", inputMark_);
    display().xdotool({"key", "Escape"});
    ASSERT_EQ(forgetting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(forgetting.get().code, "20003");
}

// The person types into another program's window while a page opens a PIN dialog, which gets the focus (as a window
// manager gives it): the rest of the text and its Returns go to the dialog. None of it is taken, no PIN is tried, and
// the PIN the person types once the dialog takes input signs.
TEST_F(TokenPinEntry, KeysTypedIntoAnotherProgramNeverReachAPinDialogThatOpensMeanwhile) {
    root().importCertificate(0, certificate_, "holder", "holder");
    ASSERT_EQ(tokens("{}").code, "0");
    const testsupport::TempDir scratch("other-program-");
    const fs::path typed = scratch.path() / "xev.out";
    testsupport::ChildProcess other;
    testsupport::ChildOptions options(typed);
    options.noInput = true;
    ASSERT_EQ(other.start("/usr/bin/xev", {"-geometry", "300x200+0+0"}, {{"DISPLAY", display().name()}}, options), 0);
    const std::string otherWindow =
        display().xdotool({"search", "--sync", "--onlyvisible", "--name", "^Event Tester$"}, 30s);
    display().xdotool({"windowfocus", "--sync", otherWindow.substr(0, otherWindow.find('\n'))});
    auto typing = std::async(std::launch::async, [] {
        display().xdotool({"type", "--delay", "60",
                           "see you at five\nok\nthe numbers are 4 8 15 16 23 42\nyes\nsend it\nthanks\nbye for now\n"
                           "one more line\nand another one\nand then some more, as people do when they write\n"
                           "a long message to a friend about the weekend\nsee you\n"},
                          60s);
    });
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(typed).find("KeyPress event") != std::string::npos; }, 30s))
        << "the other program got no keys";

    const std::size_t mark = callLogMark();
    const fs::path contract = document("while-typing.txt");
    auto reply = later("signature", signatureData(contract));
    const std::string pin = display().waitForPinDialog(30s);
    display().xdotool({"windowfocus", "--sync", pin});
    ASSERT_EQ(typing.wait_for(0s), std::future_status::timeout)
        << "the typing ended before the dialog had the focus: no key was aimed at it";
    const std::size_t whileTyping = host().inputTaken("PIN dialog");
    EXPECT_EQ(typing.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout) << "a Return typed for the other program answered";
    // It takes input only after the keys, once every one of them has come and gone.
    focusUntilInputTaken(pin, "PIN dialog", whileTyping);
    EXPECT_EQ(loginsSince(mark), 0u) << "keys typed into another program tried a PIN\n" << host().run().dump();
    personSigns(reply, pin, contract, mark);
    other.kill();
}

// The person who focuses the PIN dialog, waits a little longer than a second, types the PIN and presses Return signs,
// with no try spent: one who waits for the field to be enabled, and one who waits 1.3 s by the clock and types
// whatever the dialog shows, so that the dialog's wait is bounded above as well as below.
TEST_F(TokenPinEntry, APersonWhoWaitsAMomentBeforeTypingSigns) {
    root().importCertificate(0, certificate_, "holder", "holder");
    ASSERT_EQ(tokens("{}").code, "0");
    const struct {
        const char* name;
        bool watchesTheField;
    } rows[] = {{"field", true}, {"clock", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t mark = callLogMark();
        const fs::path contract = document(std::string("patient-") + row.name + ".txt");
        auto reply = later("signature", signatureData(contract));
        const std::string pin = display().waitForPinDialog(30s);
        const std::size_t taken = host().inputTaken("PIN dialog");
        display().xdotool({"windowfocus", "--sync", pin});
        std::this_thread::sleep_for(1300ms);
        if (row.watchesTheField) {
            // On a loaded machine the host may hear of the activation late: this person waits for the field.
            ASSERT_TRUE(host().waitInputTaken("PIN dialog", taken)) << host().run().dump();
        }
        display().xdotool({"type", "--delay", "20", "12345678"});
        display().xdotool({"key", "Return"});
        if (reply.wait_for(15s) != std::future_status::ready) {
            ADD_FAILURE() << "the PIN typed 1.3 s after the focus was not taken\n" << host().run().dump();
            // The dialog is closed for the tests after.
            focusUntilInputTaken(pin, "PIN dialog", taken);
            display().xdotool({"key", "Escape"});
            reply.wait_for(60s);
            return;
        }
        expectSigned(reply.get(), contract);
        EXPECT_EQ(loginsSince(mark), 1u);
        EXPECT_EQ(wrongPinsSince(mark), 0u);
    }
}

}  // namespace
}  // namespace korvo::plugin::e2e
