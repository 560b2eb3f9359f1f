// Signing with visualisation as a user does it: the staged host of the edition under test (the second one with
// KORVO_TEST_EDITION=tavrin.plugin) shows its real signing dialog on an X server of the test's own, and xdotool
// signs, chooses a certificate from the menu, cancels and answers the confirmation, and holds a key down from before
// the dialog shows; documents changed after the dialog showed them are not signed. Signatures are judged by
// openssl cms -verify against the demonstration identity's authority.
#include "crypto_host.h"
#include "virtual_display.h"

#include "shared/base64.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/wait_until.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

bool secondEdition() {
    const char* edition = std::getenv("KORVO_TEST_EDITION");
    return edition != nullptr && std::string(edition) == "tavrin.plugin";
}

// Where a user finds the dialog's buttons: the window is 680 x 576 and "Cancel" ends its bottom row, whose right and
// bottom margins the edition sets.
struct Geometry {
    std::string title;
    int rightMargin;
    int bottomMargin;
};

const Geometry& geometry() {
    static const Geometry main{"^KorvoPlugin$", 15, 20};
    static const Geometry second{"^Тавринплагин$", 24, 15};
    return secondEdition() ? second : main;
}

constexpr int dialogWidth = 680;
constexpr int dialogHeight = 576;

// Tells when somebody has read the file (the host's dialog, which reads a document once when it shows it).
class ReadWatch {
public:
    explicit ReadWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_ACCESS) < 0) {
            ADD_FAILURE() << "no watch on " << file;
        }
    }
    ~ReadWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    bool read(std::chrono::milliseconds deadline) const {
        pollfd wait{fd_, POLLIN, 0};
        return ::poll(&wait, 1, static_cast<int>(deadline.count())) == 1;
    }

private:
    int fd_;
};

// A key held down on the display until it is released, at the latest when the holder goes.
class HeldKey {
public:
    HeldKey(const VirtualDisplay& display, std::string key) : display_(display), key_(std::move(key)) {
        display_.xdotool({"keydown", key_});
    }
    ~HeldKey() { release(); }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;

    void release() {
        if (!released_) {
            released_ = true;
            try {
                display_.xdotool({"keyup", key_});
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the key stays down: " << e.what();
            }
        }
    }

private:
    const VirtualDisplay& display_;
    std::string key_;
    bool released_ = false;
};

// Rewrites the file in place with other bytes of the same length and sets its modification time back.
void rewriteKeepingTime(const fs::path& file, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    testsupport::writeFile(file, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::unique_ptr<VirtualDisplay>& display() {
    static std::unique_ptr<VirtualDisplay> instance;
    return instance;
}

class SigningDialogEndToEnd : public CryptoHostTest {
protected:
    static void SetUpTestSuite() {
        try {
            display() = std::make_unique<VirtualDisplay>();
        } catch (const std::exception& e) {
            displayError_ = e.what();
            return;
        }
        CryptoHost::Options options;
        options.display = display()->name();
        options.secondEdition = secondEdition();
        startHost(options);
    }
    static void TearDownTestSuite() {
        CryptoHostTest::TearDownTestSuite();
        display().reset();
    }

    void SetUp() override {
        ASSERT_TRUE(displayError_.empty()) << displayError_;
        CryptoHostTest::SetUp();
        folder_ = host().work() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
        document_ = folder_ / "договор.txt";
        testsupport::writeFile(document_, "Договор поставки №1\n");
        client_ = host().connect();
    }

    void TearDown() override {
        // A dialog a failed test left open would hold the next test's request: cancel it as a user would.
        for (int tries = 0; tries < 3 && !display()->windows(geometry().title).empty(); ++tries) {
            try {
                const auto open = display()->windows(geometry().title);
                for (const auto& w : open) {
                    if (w.width == dialogWidth && w.height == dialogHeight && open.size() == 1) {
                        clickCancel(w);
                    } else if (w.width != dialogWidth) {
                        key(w, "Tab");
                        key(w, "space");
                    }
                }
                testsupport::waitUntil([] { return display()->windows(geometry().title).empty(); }, 2s);
            } catch (const std::exception&) {
            }
        }
    }

    // The request data: the document, detached, with the dialog asked for; the demonstration certificate unless
    // the user is to choose one.
    std::string data(bool withCertificate) const { return data(withCertificate, document_); }
    std::string data(bool withCertificate, const fs::path& document) const {
        std::string text = "{\"files\":[{\"path\":" + json_dto::to_json(document.string()) +
                           "}],\"type\":\"detached\",\"visualization\":{\"persistent\":\"false\"}";
        if (withCertificate) {
            text += ",\"certificate\":{\"path\":" + json_dto::to_json(host().demo().certificate.string()) + "}";
        }
        return text + "}";
    }

    void send(const std::string& method, bool withCertificate) { send(*client_, method, withCertificate); }
    void send(testsupport::WsClient& client, const std::string& method, bool withCertificate) {
        marks_ = inputMarks();
        client.send(json_dto::to_json(CryptoHost::request("dialog", method, data(withCertificate))));
    }

    // Read before a request whose dialog the test acts on: the dialog's window takes input past this count
    // (CryptoHost::inputTaken).
    struct Marks {
        std::size_t window = 0;
    };
    static Marks inputMarks() { return {host().inputTaken("signing dialog")}; }

    // Focuses the dialog, as a user or a window manager does, and waits until a dialog shown since the mark takes
    // input: every dialog holds input back a moment once it is active, and longer while keys come.
    void waitForInput(const VirtualDisplay::Window& dialog, const std::string& what, std::size_t mark) {
        display()->xdotool({"windowfocus", "--sync", dialog.id});
        EXPECT_TRUE(host().waitInputTaken(what, mark)) << "the " << what << " never took input\n"
                                                       << host().run().dump();
    }

    // The signing dialogs on screen.
    static std::size_t dialogsShown() {
        std::size_t count = 0;
        for (const auto& w : display()->windows(geometry().title)) {
            count += w.width == dialogWidth && w.height == dialogHeight ? 1 : 0;
        }
        return count;
    }

    // The reply, failing the test with the host's console when none comes in time.
    format::Message reply(std::chrono::milliseconds deadline = 30s) { return reply(*client_, deadline); }
    format::Message reply(testsupport::WsClient& client, std::chrono::milliseconds deadline = 30s) {
        const testsupport::WsClient::Received received = client.receive(deadline);
        if (received.kind != testsupport::WsClient::Received::Kind::message) {
            ADD_FAILURE() << "no reply\n" << host().run().dump();
            return {};
        }
        return json_dto::from_json<format::Message>(received.text);
    }

    // The visible window of the dialog's title and that size (the dialog, or a message box over it); waits for it.
    VirtualDisplay::Window window(bool dialog) {
        VirtualDisplay::Window found;
        const bool shown = testsupport::waitUntil(
            [&] {
                for (const auto& w : display()->windows(geometry().title)) {
                    if ((w.width == dialogWidth && w.height == dialogHeight) == dialog) {
                        found = w;
                        return true;
                    }
                }
                return false;
            },
            20s);
        if (!shown) {
            ADD_FAILURE() << (dialog ? "the signing dialog" : "the message box") << " never showed\n"
                          << host().run().dump();
        }
        return found;
    }

    void key(const VirtualDisplay::Window& target, const std::string& keys) {
        display()->xdotool({"windowfocus", "--sync", target.id});
        display()->xdotool({"key", keys});
    }

    // Presses Return on the dialog, where "Sign files" has the focus, as a user does, once it takes input (the window
    // active a while with no key or click aimed at it); again only after a quiet moment longer than the delay, until it
    // signs.
    // The reply.
    format::Message pressSign(const VirtualDisplay::Window& dialog) { return pressSign(dialog, *client_, marks_); }
    format::Message pressSign(
        const VirtualDisplay::Window& dialog, testsupport::WsClient& client, const Marks& marks,
        const std::function<void()>& eachTime = [] {}) {
        waitForInput(dialog, "signing dialog", marks.window);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            eachTime();
            display()->xdotool({"key", "Return"});
            const testsupport::WsClient::Received received = client.receive(1500ms);
            if (received.kind == testsupport::WsClient::Received::Kind::message) {
                return json_dto::from_json<format::Message>(received.text);
            }
            if (received.kind == testsupport::WsClient::Received::Kind::closed) {
                break;
            }
        }
        ADD_FAILURE() << "Return never signed\n" << host().run().dump();
        return {};
    }

    void click(const std::string& window, int x, int y) {
        display()->xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
        display()->xdotool({"click", "1"});
    }

    void clickCancel(const VirtualDisplay::Window& dialog) {
        click(dialog.id, dialogWidth - geometry().rightMargin - 25, dialogHeight - geometry().bottomMargin - 12);
    }

    // openssl's verdict on a detached signature of the document.
    void expectVerified(const FileInfo& signature) { expectVerified(signature, document_); }
    void expectVerified(const FileInfo& signature, const fs::path& document) {
        const std::string bytes =
            !signature.path.empty() ? testsupport::readFile(signature.path) : base64::decode(signature.content);
        const fs::path der = folder_ / "signature.der";
        testsupport::writeFile(der, bytes);
        const testsupport::OpensslRun run =
            testsupport::runOpenssl({"cms", "-verify", "-inform", "DER", "-binary", "-in", der.string(), "-content",
                                     document.string(), "-CAfile", host().demo().authorityCertificate.string(),
                                     "-purpose", "any", "-out", (folder_ / "content.out").string()});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("Verification successful"), std::string::npos) << run.output;
    }

    // The signature files of a "signature" answer (a list) or a "signatureV2" one (the whole response).
    static std::vector<FileInfo> signatures(const std::string& result, bool v2) {
        rapidjson::Document parsed;
        json_dto::parse(parsed, result);
        EXPECT_EQ(parsed.IsObject(), v2) << result;
        if (parsed.IsObject()) {
            EXPECT_TRUE(parsed.HasMember("signatures")) << result;
            return parsed.HasMember("signatures") ? json_dto::from_json<std::vector<FileInfo>>(parsed["signatures"])
                                                  : std::vector<FileInfo>();
        }
        return json_dto::from_json<std::vector<FileInfo>>(result);
    }

    fs::path folder_;
    fs::path document_;
    std::unique_ptr<testsupport::WsClient> client_;
    // Of the last request sent.
    Marks marks_;
    static std::string displayError_;
};

std::string SigningDialogEndToEnd::displayError_;

TEST_F(SigningDialogEndToEnd, SignsWithTheNamedCertificate) {
    for (const std::string method : {"signature", "signatureV2"}) {
        SCOPED_TRACE(method);
        fs::remove(document_.string() + ".sig");
        send(method, true);
        const VirtualDisplay::Window dialog = window(true);
        ASSERT_FALSE(dialog.id.empty());
        // "Sign files" has the focus: Return signs; the dialog closes by itself a little later.
        const format::Message answer = pressSign(dialog);
        ASSERT_EQ(answer.code, "0") << answer.errorMessage;
        const std::vector<FileInfo> files = signatures(answer.method.result, method == "signatureV2");
        ASSERT_EQ(files.size(), 1u) << answer.method.result;
        EXPECT_EQ(files[0].path, document_.string() + ".sig");
        expectVerified(files[0]);
        EXPECT_TRUE(testsupport::waitUntil([] { return display()->windows(geometry().title).empty(); }, 10s))
            << "the dialog closes itself after signing";
    }
}

TEST_F(SigningDialogEndToEnd, TheUserChoosesTheCertificateFromTheMenu) {
    if (secondEdition()) {
        GTEST_SKIP() << "this edition signs only with the certificate the request names";
    }
    send("signature", false);
    const VirtualDisplay::Window dialog = window(true);
    ASSERT_FALSE(dialog.id.empty());
    waitForInput(dialog, "signing dialog", marks_.window);
    // "Choose certificate" has the focus. The menu pops up at once; until the candidates are there it is short (no
    // rows), so it is closed and opened again.
    VirtualDisplay::Window menu;
    const bool listed = testsupport::waitUntil(
        [&] {
            key(dialog, "space");
            const bool popped = testsupport::waitUntil(
                [&] {
                    for (const auto& w : display()->windows(".*")) {
                        if (w.width >= 400 && w.width < 420) {
                            menu = w;
                            return true;
                        }
                    }
                    return false;
                },
                5s);
            if (popped && menu.height > 150) {
                return true;
            }
            if (popped) {
                key(menu, "Escape");
            }
            return false;
        },
        30s);
    ASSERT_TRUE(listed) << "the certificate menu never showed its rows\n" << host().run().dump();
    // The first row lies under the search field (54) and its line.
    click(menu.id, 150, 54 + 1 + 25);
    const format::Message answer = pressSign(dialog);
    ASSERT_EQ(answer.code, "0") << answer.errorMessage;
    const std::vector<FileInfo> files = signatures(answer.method.result, false);
    ASSERT_EQ(files.size(), 1u);
    expectVerified(files[0]);
}

TEST_F(SigningDialogEndToEnd, CancelAsksFirstAndAnswers20003) {
    fs::remove(document_.string() + ".sig");
    send("signatureV2", true);
    const VirtualDisplay::Window dialog = window(true);
    ASSERT_FALSE(dialog.id.empty());
    waitForInput(dialog, "signing dialog", marks_.window);

    clickCancel(dialog);
    VirtualDisplay::Window box = window(false);
    ASSERT_FALSE(box.id.empty());
    const std::size_t back = host().inputTaken("signing dialog");
    // "No" is the default.
    key(box, "Return");
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return window(true).id == dialog.id && display()->windows(geometry().title).size() == 1; }, 10s));
    // Back just after a key, the window holds input back a moment.
    waitForInput(dialog, "signing dialog", back);
    EXPECT_EQ(client_->receive(0ms).kind, testsupport::WsClient::Received::Kind::timeout)
        << "No leaves the dialog open and the request waiting";

    clickCancel(dialog);
    box = window(false);
    ASSERT_FALSE(box.id.empty());
    key(box, "Tab");
    key(box, "space");
    const format::Message answer = reply();
    EXPECT_EQ(answer.code, "20003") << answer.errorMessage;
    EXPECT_TRUE(answer.method.result.empty());
    EXPECT_FALSE(fs::exists(document_.string() + ".sig"));
}

// Return held down from before the dialog showed never signs it, however long it repeats into the window: the window
// takes no input while a key repeats. Released, and pressed again once the window takes input, it signs.
TEST_F(SigningDialogEndToEnd, AKeyHeldFromBeforeTheDialogShowedNeverSigns) {
    fs::remove(document_.string() + ".sig");
    HeldKey held(*display(), "Return");
    send("signature", true);
    const VirtualDisplay::Window dialog = window(true);
    ASSERT_FALSE(dialog.id.empty());
    // The new window is made active, as a window manager does, while the key still repeats; the person holds it
    // well past the time the window takes to take input when nothing is aimed at it.
    display()->xdotool({"windowfocus", "--sync", dialog.id});
    std::this_thread::sleep_for(3s);
    const std::size_t whileHeld = host().inputTaken("signing dialog");
    held.release();
    EXPECT_EQ(whileHeld, marks_.window) << "the dialog took input while the key repeated";
    // It does once the key has been released a moment: every repeat has come and gone by then.
    waitForInput(dialog, "signing dialog", marks_.window);
    const testsupport::WsClient::Received early = client_->receive(0ms);
    EXPECT_EQ(early.kind, testsupport::WsClient::Received::Kind::timeout) << "the held key signed: " << early.text;
    EXPECT_FALSE(fs::exists(document_.string() + ".sig"));

    const format::Message answer = pressSign(dialog);
    ASSERT_EQ(answer.code, "0") << answer.errorMessage;
    const std::vector<FileInfo> files = signatures(answer.method.result, false);
    ASSERT_EQ(files.size(), 1u);
    expectVerified(files[0]);
}

// A document changed after the dialog read it is not signed: "Sign files" answers 20022 and writes nothing, whether
// the file was rewritten in place with its time set back, renamed over, or reached through a link that was moved to
// another file. (An unchanged document signs: the tests above.)
TEST_F(SigningDialogEndToEnd, ADocumentChangedAfterTheDialogShowedItIsNotSigned) {
    const std::string shown = "Pay 1 RUB to Ivanov\n";
    const std::string other = "Pay 9 RUB to Petrov\n";
    const struct {
        const char* name;
        bool link;
        std::function<void(const fs::path& document, const fs::path& folder)> change;
    } cases[] = {
        {"rewritten in place", false,
         [&](const fs::path& document, const fs::path&) { rewriteKeepingTime(document, other); }},
        {"renamed over", false,
         [&](const fs::path& document, const fs::path& folder) {
             testsupport::writeFile(folder / "incoming.txt", other);
             fs::rename(folder / "incoming.txt", document);
         }},
        {"a link moved", true,
         [&](const fs::path& document, const fs::path& folder) {
             testsupport::writeFile(folder / "other.txt", other);
             fs::create_symlink(folder / "other.txt", folder / "moved");
             fs::rename(folder / "moved", document);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = folder_ / c.name;
        fs::create_directories(folder);
        const fs::path document = folder / "order.txt";
        const fs::path file = c.link ? folder / "shown.txt" : document;
        testsupport::writeFile(file, shown);
        if (c.link) {
            fs::create_symlink(file, document);
        }
        const ReadWatch watch(file);
        marks_ = inputMarks();
        client_->send(json_dto::to_json(CryptoHost::request("dialog", "signature", data(true, document))));
        const VirtualDisplay::Window dialog = window(true);
        ASSERT_FALSE(dialog.id.empty());
        ASSERT_TRUE(watch.read(20s)) << "the dialog never read the document\n" << host().run().dump();
        c.change(document, folder);

        const format::Message answer = pressSign(dialog);
        EXPECT_EQ(answer.code, "20022") << answer.errorMessage;
        EXPECT_NE(answer.errorMessage.find("the document changed after it was shown"), std::string::npos)
            << answer.errorMessage;
        EXPECT_TRUE(answer.method.result.empty());
        EXPECT_FALSE(fs::exists(document.string() + ".sig"));
        EXPECT_FALSE(fs::exists(file.string() + ".sig"));
        EXPECT_TRUE(testsupport::waitUntil([] { return display()->windows(geometry().title).empty(); }, 10s))
            << "the dialog stays after the error";
    }
}

// A second request with the dialog while one is shown waits for it: the first caller's reply comes as soon as its
// own dialog has finished, and the second dialog shows after it.
TEST_F(SigningDialogEndToEnd, DialogsOfTwoConnectionsComeOneAfterAnother) {
    fs::remove(document_.string() + ".sig");
    send("signature", true);
    const Marks firstMarks = marks_;
    const VirtualDisplay::Window first = window(true);
    ASSERT_FALSE(first.id.empty());
    waitForInput(first, "signing dialog", firstMarks.window);
    const std::unique_ptr<testsupport::WsClient> other = host().connect();
    const auto turnsAsked = [] { return host().run().messages("ui: the dialog of request ").size(); };
    const std::size_t turns = turnsAsked();
    send(*other, "signatureV2", true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return turnsAsked() > turns; }))
        << "the second request never asked for its dialog's turn\n"
        << host().run().dump();
    // From then on, until the first is answered, it is the only dialog. "Sign files" has the focus: Return signs.
    const format::Message answer = pressSign(first, *client_, firstMarks,
                                             [] { EXPECT_LE(dialogsShown(), 1u) << "the second dialog did not wait"; });
    ASSERT_EQ(answer.code, "0") << answer.errorMessage;
    EXPECT_FALSE(signatures(answer.method.result, false).empty());
    VirtualDisplay::Window second;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (const auto& w : display()->windows(geometry().title)) {
                if (w.width == dialogWidth && w.height == dialogHeight && w.id != first.id) {
                    second = w;
                    return true;
                }
            }
            return false;
        },
        20s))
        << "the second dialog never showed\n"
        << host().run().dump();
    // It opened as the first closed: it holds input back a moment.
    waitForInput(second, "signing dialog", marks_.window);
    clickCancel(second);
    const VirtualDisplay::Window box = window(false);
    ASSERT_FALSE(box.id.empty());
    key(box, "Tab");
    key(box, "space");
    EXPECT_EQ(reply(*other).code, "20003");
}

// Connections that close while their dialogs are open (one shown, the others waiting for it) cancel them: the
// dialogs go, nothing is signed, and their connection threads serve a new client. With the host's own connection
// these three would hold every connection thread.
TEST_F(SigningDialogEndToEnd, ClosedConnectionsCancelTheirDialogsAndFreeTheirThreads) {
    fs::remove(document_.string() + ".sig");
    std::vector<std::unique_ptr<testsupport::WsClient>> others;
    others.push_back(host().connect());
    others.push_back(host().connect());
    send("signature", true);
    for (const auto& other : others) {
        send(*other, "signature", true);
    }
    ASSERT_FALSE(window(true).id.empty());
    client_->drop();
    for (const auto& other : others) {
        other->drop();
    }
    EXPECT_TRUE(testsupport::waitUntil([] { return display()->windows(geometry().title).empty(); }, 15s))
        << "a dialog for nobody stays open\n"
        << host().run().dump();
    std::unique_ptr<testsupport::WsClient> next;
    ASSERT_NO_THROW(next = host().connect()) << "no connection thread is free\n" << host().run().dump();
    next->send(json_dto::to_json(CryptoHost::request("after", "providers", "{}")));
    const testsupport::WsClient::Received received = next->receive(20s);
    EXPECT_EQ(received.kind, testsupport::WsClient::Received::Kind::message) << host().run().dump();
    EXPECT_FALSE(fs::exists(document_.string() + ".sig"));
}

// Pages that close their WebSocket say goodbye with a close frame and wait for the host's answer before they drop
// the connection. The goodbye cancels their dialogs (one shown, the others waiting for it) while every connection
// stays open: the host answers each once its request has ended, nothing is signed, and the connection threads serve
// a new client.
TEST_F(SigningDialogEndToEnd, ACloseFrameCancelsTheDialogsOfItsConnection) {
    fs::remove(document_.string() + ".sig");
    std::vector<std::unique_ptr<testsupport::WsClient>> clients;
    clients.push_back(std::move(client_));
    clients.push_back(host().connect());
    clients.push_back(host().connect());
    for (const auto& client : clients) {
        send(*client, "signature", true);
    }
    ASSERT_FALSE(window(true).id.empty());
    for (const auto& client : clients) {
        EXPECT_NO_THROW(client->close(10s)) << "the host never answered the goodbye\n" << host().run().dump();
    }
    EXPECT_TRUE(testsupport::waitUntil([] { return display()->windows(geometry().title).empty(); }, 15s))
        << "a dialog for a client that said goodbye stays open\n"
        << host().run().dump();
    std::unique_ptr<testsupport::WsClient> next;
    ASSERT_NO_THROW(next = host().connect()) << "no connection thread is free\n" << host().run().dump();
    next->send(json_dto::to_json(CryptoHost::request("after", "providers", "{}")));
    EXPECT_EQ(next->receive(20s).kind, testsupport::WsClient::Received::Kind::message) << host().run().dump();
    EXPECT_FALSE(fs::exists(document_.string() + ".sig"));
}

}  // namespace
}  // namespace korvo::plugin::e2e
