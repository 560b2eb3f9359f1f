// The GUI-thread agent while the client of the calling thread's request goes away: the PIN dialog it waits for
// closes as cancelled, no PIN is tried, and the calling thread is free again. A client that stays changes nothing.
// Prompts of two requests at once take turns: the second dialog opens only once the first has been answered.
#include "fake_auth_handle.h"
#include "process/request_client.h"
#include "session/session.h"
#include "shared/cache.h"
#include "testsupport/log_capture.h"
#include "ui/login.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace korvo::plugin::ui {
namespace {

using fake::FakeAuthHandle;

// The two ends of a connection: the request's (the host's) and the client's.
class Connection {
public:
    Connection() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0); }
    ~Connection() {
        for (const int end : ends_) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int host() const { return ends_[0]; }
    void clientGoes() {
        ::close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2] = {-1, -1};
};

TEST(UiAgentTest, AClientThatGoesCancelsItsPinDialog) {
    enum class Client { goesMeanwhile, goneBefore, stays };
    const struct {
        const char* what;
        Client client;
        int dialogs;
    } cases[] = {
        {"the client goes while the dialog is open", Client::goesMeanwhile, 1},
        {"the client has gone before the prompt", Client::goneBefore, 0},
        {"the client stays", Client::stays, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connection connection;
        if (c.client == Client::goneBefore) {
            connection.clientGoes();
        }
        FakeAuthHandle::Script script;
        script.withSession = false;
        auto handle = std::make_shared<FakeAuthHandle>("agent-client", script);
        const auto started = std::chrono::steady_clock::now();
        const fake::PromptOutcome outcome = fake::promptOnWorker(
            [&] {
                const process::RequestClientScope client(connection.host());
                return login(handle);
            },
            [&](PinDialog& dialog) {
                if (c.client == Client::goesMeanwhile) {
                    fake::pinEdit(dialog)->setText("1234");
                    connection.clientGoes();
                } else {
                    fake::enterPin(dialog, "1234");
                }
            });
        EXPECT_EQ(outcome.dialogsShown, c.dialogs);
        if (c.client == Client::stays) {
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(outcome.status, 0);
        } else {
            EXPECT_EQ(outcome.errorCode(), 20003);
            EXPECT_TRUE(handle->tried.empty()) << "a PIN was tried for a client that has gone";
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        }
        EXPECT_EQ(process::requestClient(), -1) << "the worker's client stays on the worker";
    }
}

std::vector<PinDialog*> shownDialogs() {
    std::vector<PinDialog*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<PinDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
            shown.push_back(dialog);
        }
    }
    return shown;
}

// ui::login on a thread of its own, as the connection thread of a request calls it.
class Prompt {
public:
    Prompt(std::shared_ptr<FakeAuthHandle> handle, int client)
        : thread_([this, handle, client] {
              const process::RequestClientScope serving(client);
              try {
                  outcome.status = login(handle);
              } catch (...) {
                  outcome.error = std::current_exception();
              }
              done = true;
          }) {}
    ~Prompt() { thread_.join(); }
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

    fake::PromptOutcome outcome;
    std::atomic<bool> done{false};

private:
    std::thread thread_;
};

// A second request prompts while the first one's dialog is open: it tries its remembered PIN at once (which its
// token no longer takes), but its window waits until the first dialog has been answered, and a waiter whose client
// goes leaves with 20003 and no window. The dialogs run their own loops, so the test acts from a timer, step by step.
TEST(UiAgentTest, AnotherRequestsPromptWaitsForTheDialogShown) {
    const struct {
        const char* what;
        bool clientGoes;
    } cases[] = {
        {"the first is answered, then the second shows", false},
        {"the waiting request's client goes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::clearCache();
        Connection connection;
        FakeAuthHandle::Script secondScript;
        secondScript.pin = "5678";
        auto first = std::make_shared<FakeAuthHandle>("first request", FakeAuthHandle::Script());
        auto second = std::make_shared<FakeAuthHandle>("second request", secondScript);
        Session::instance()->cache().store(Cache::key("category_test", "second request"), "0000");

        Prompt a(first, -1);
        std::unique_ptr<Prompt> b;
        QPointer<PinDialog> firstDialog;
        int dialogs = 0;
        int step = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            const std::vector<PinDialog*> shown = shownDialogs();
            for (PinDialog* dialog : shown) {
                if (!dialog->property("counted").toBool()) {
                    dialog->setProperty("counted", true);
                    ++dialogs;
                }
            }
            switch (step) {
                case 0:  // the first dialog shows; the second request prompts
                    if (shown.size() == 1) {
                        firstDialog = shown.front();
                        b = std::make_unique<Prompt>(second, connection.host());
                        step = 1;
                    }
                    break;
                case 1:  // the second has tried its remembered PIN, and waits without a window
                    if (!second->tried.empty()) {
                        EXPECT_EQ(shown, std::vector<PinDialog*>{firstDialog.data()})
                            << "a second dialog opened at once";
                        if (c.clientGoes) {
                            connection.clientGoes();
                            step = 2;
                        } else {
                            if (firstDialog) {
                                fake::typePin(*firstDialog, "1234");
                            }
                            step = 3;
                        }
                    }
                    break;
                case 2:  // its request leaves; the first dialog is still there to answer
                    if (b->done) {
                        EXPECT_EQ(shown, std::vector<PinDialog*>{firstDialog.data()});
                        if (firstDialog) {
                            fake::typePin(*firstDialog, "1234");
                        }
                        step = 4;
                    }
                    break;
                case 3:  // once the first has been answered, the second dialog shows
                    for (PinDialog* dialog : shown) {
                        if (dialog != firstDialog.data()) {
                            EXPECT_TRUE(!firstDialog || !firstDialog->isVisible());
                            fake::typePin(*dialog, "5678");
                            step = 4;
                        }
                    }
                    break;
                default:
                    break;
            }
        });
        driver.start(5);
        EXPECT_TRUE(fake::serveUntil([&] { return a.done && b && b->done; }, std::chrono::seconds(30), c.what));
        driver.stop();
        EXPECT_EQ(step, 4);
        EXPECT_FALSE(a.outcome.error);
        EXPECT_EQ(a.outcome.status, 0);
        EXPECT_EQ(first->tried, std::vector<std::string>{"1234"});
        if (c.clientGoes) {
            EXPECT_EQ(b->outcome.errorCode(), 20003);
            EXPECT_EQ(second->tried, std::vector<std::string>{"0000"}) << "a PIN was tried for a client that has gone";
            EXPECT_EQ(dialogs, 1) << "a dialog opened for a client that has gone";
        } else {
            EXPECT_FALSE(b->outcome.error);
            EXPECT_EQ(b->outcome.status, 0);
            EXPECT_EQ((second->tried), (std::vector<std::string>{"0000", "5678"}));
            EXPECT_EQ(dialogs, 2);
        }
        b.reset();
    }
    fake::clearCache();
}

// Page A's client goes while the user types A's PIN, and B's prompt, waiting for its turn, opens at once in its place.
// The rest of the typing and Return, meant for A, never reach B's dialog: nothing is tried for B until B's dialog has
// been active a while with no key aimed at it; then B takes its own PIN.
TEST(UiAgentTest, TheQueuedDialogThatOpensAsAnotherClosesTakesNoneOfTheKeysTypedOn) {
    fake::clearCache();
    const testsupport::LogCapture log;
    Connection connectionA;
    Connection connectionB;
    FakeAuthHandle::Script script;
    script.withSession = false;
    auto first = std::make_shared<FakeAuthHandle>("typed into", script);
    auto second = std::make_shared<FakeAuthHandle>("opens in its place", script);
    Prompt a(first, connectionA.host());
    std::unique_ptr<Prompt> b;
    QPointer<PinDialog> firstDialog;
    QPointer<PinDialog> secondDialog;
    int step = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        const std::vector<PinDialog*> shown = shownDialogs();
        switch (step) {
            case 0:  // A's dialog shows; B prompts and waits for its turn
                if (shown.size() == 1 && shown.front()->isActiveWindow()) {
                    firstDialog = shown.front();
                    b = std::make_unique<Prompt>(second, connectionB.host());
                    step = 1;
                }
                break;
            case 1:  // once A's dialog takes input, the user types half of A's PIN; A's page goes
                if (log.texts("ui: the dialog of request").size() == 2 && firstDialog &&
                    fake::takesInput(*firstDialog)) {
                    QTest::keyClicks(QApplication::focusWidget(), "12");
                    EXPECT_EQ(fake::pinEdit(*firstDialog)->text(), "12");
                    connectionA.clientGoes();
                    step = 2;
                }
                break;
            case 2:  // B's dialog takes A's place, with the focus; the user types on
                for (PinDialog* dialog : shown) {
                    if (dialog != firstDialog.data() && dialog->isActiveWindow()) {
                        secondDialog = dialog;
                        QTest::keyClicks(QApplication::focusWidget(), "34");
                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                        step = 3;
                    }
                }
                break;
            case 3:  // once B's dialog takes input, the user types B's PIN
                if (secondDialog && fake::takesInput(*secondDialog)) {
                    EXPECT_TRUE(second->tried.empty()) << "keys typed on tried a PIN for B";
                    EXPECT_EQ(fake::pinEdit(*secondDialog)->text(), "") << "keys typed on were carried into B";
                    QTest::keyClicks(fake::pinEdit(*secondDialog), "1234");
                    QTest::keyClick(fake::pinEdit(*secondDialog), Qt::Key_Return);
                    step = 4;
                }
                break;
            default:
                break;
        }
    });
    driver.start(5);
    EXPECT_TRUE(fake::serveUntil([&] { return a.done && b && b->done; }, std::chrono::seconds(30), "two prompts"));
    driver.stop();
    EXPECT_EQ(step, 4);
    EXPECT_EQ(a.outcome.errorCode(), 20003);
    EXPECT_TRUE(first->tried.empty());
    EXPECT_FALSE(b->outcome.error);
    EXPECT_EQ(b->outcome.status, 0);
    EXPECT_EQ(second->tried, std::vector<std::string>{"1234"});
    b.reset();
}

}  // namespace
}  // namespace korvo::plugin::ui
