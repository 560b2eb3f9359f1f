// The agent that shows the signing dialog for a worker thread: ui::sign blocks the caller until the dialog has
// finished, the dialogs of several requests come one after another, a client that goes ends its dialog, and the PIN
// prompts of the dialog's own work and of other requests take their turns with it.
#include "signing_dialog_fixture.h"

#include "fake_auth_handle.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "process/request_client.h"
#include "process/token_turn.h"
#include "session/session.h"
#include "shared/cache.h"
#include "signing/sign_agent.h"
#include "ui/login.h"
#include "ui/pin_dialog.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPointer>

#include <boost/filesystem/operations.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace korvo::plugin::signing_test {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// ui::sign on a thread of its own, as a connection thread of the ws module calls it for a client (-1: none). A call
// that has not returned by its deadline fails the test, and every dialog is ended so that it can return: first as the
// user ends it, then outright. A timer does that, since a dialog runs its own loop, in which nothing the test does
// after showing it gets to run.
class Caller {
public:
    static constexpr std::chrono::seconds deadline{60};

    explicit Caller(const SigningParams& p, int client = -1)
        : params_(p), due_(std::chrono::steady_clock::now() + deadline) {
        QObject::connect(&watch_, &QTimer::timeout, [this] { endDialogsWhenOverdue(); });
        watch_.start(100);
        thread_ = std::thread([this, client] {
            const process::RequestClientScope serving(client);
            try {
                ui::sign(params_);
            } catch (...) {
                error_ = std::current_exception();
            }
            returned_ = true;
        });
    }
    ~Caller() { join(); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool returned() const { return returned_.load(); }
    // What ui::sign threw, once it has returned.
    std::exception_ptr error() const { return returned() ? error_ : nullptr; }

    // Waits for the call to return, its dialogs ended by the deadline at the latest. A call that still waits then can
    // neither be joined nor be left running with the test's objects: the suite stops rather than hangs.
    void join() {
        if (!thread_.joinable()) {
            return;
        }
        if (!waitUntil([this] { return returned(); }, deadline + std::chrono::seconds(30))) {
            ADD_FAILURE() << "ui::sign still waits with its dialogs ended";
            std::fflush(stdout);
            std::abort();
        }
        thread_.join();
    }

private:
    void endDialogsWhenOverdue() {
        const auto now = std::chrono::steady_clock::now();
        if (returned() || now < due_) {
            return;
        }
        // Once, a little later: a dialog still open then is ended outright.
        const bool outright = !forced_ && now > due_ + std::chrono::seconds(5);
        forced_ = forced_ || outright;
        if (!overdue_) {
            overdue_ = true;
            ADD_FAILURE() << "ui::sign has not returned within " << deadline.count()
                          << " s; its dialogs end now:" << dialogStates();
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<VisualizationDialog*>(widget)) {
                if (outright) {
                    dialog->done(0);
                } else {
                    dialog->validateBeforeClose();
                }
            } else if (auto* pin = qobject_cast<ui::PinDialog*>(widget)) {
                pin->reject();
            } else if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
                box->reject();
            }
        }
    }

    // What each signing dialog was at, to tell why it did not end.
    static std::string dialogStates() {
        std::string states;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<VisualizationDialog*>(widget)) {
                const auto* sign = dialog->findChild<QPushButton*>("signButton");
                states += std::string(" [") + (dialog->isVisible() ? "shown" : "hidden") +
                          (dialog->isActiveWindow() ? ", active" : ", inactive") +
                          (dialog->documentsShown() ? ", documents shown" : ", documents pending") +
                          (sign != nullptr && sign->isEnabled() ? ", Sign files offered" : ", no Sign files") + "]";
            }
        }
        return states.empty() ? " none open" : states;
    }

    const SigningParams params_;
    std::atomic<bool> returned_{false};
    std::exception_ptr error_;
    const std::chrono::steady_clock::time_point due_;
    bool overdue_ = false;
    bool forced_ = false;
    QTimer watch_;
    // Last: it starts once the rest is there.
    std::thread thread_;
};

// The agent: ui::sign blocks a worker thread until the dialog on the main thread has finished.
class SignAgent : public SigningDialog {
protected:
    // ui::sign on a worker thread while this thread runs the dialog; `drive` acts on the dialog once it shows.
    std::exception_ptr signOnWorker(const SigningParams& p, const std::function<void(VisualizationDialog&)>& drive,
                                    int client = -1) {
        Caller caller(p, client);
        // The dialog runs its own loop inside the agent's event, so it is driven from a timer.
        bool driven = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<VisualizationDialog*>(widget);
                if (dialog != nullptr && dialog->isVisible() && !driven) {
                    driven = true;
                    poll.stop();
                    EXPECT_FALSE(caller.returned()) << "the caller waits for the dialog";
                    drive(*dialog);
                    return;
                }
            }
        });
        poll.start(20);
        caller.join();
        return caller.error();
    }

    // Clicks "Cancel" once the dialog takes input (until then it shows disabled and takes no click).
    static void clickCancel(VisualizationDialog& dialog) {
        auto* cancel = dialog.findChild<QPushButton*>("cancelButton");
        ASSERT_TRUE(waitUntil([cancel] { return cancel->isEnabled(); })) << "Cancel is never offered";
        cancel->click();
    }

    static int code(const std::exception_ptr& error) {
        if (!error) {
            return -1;
        }
        try {
            std::rethrow_exception(error);
        } catch (const exception::Exception& e) {
            return e.code().value();
        } catch (...) {
        }
        return -1;
    }
};

TEST_F(SignAgent, OutcomesReachTheCaller) {
    loading.open();
    signing.open();
    SigningParams accepted = params({text}, true);
    EXPECT_FALSE(signOnWorker(accepted, [](VisualizationDialog& d) {
        auto* sign = d.findChild<QPushButton*>("signButton");
        ASSERT_TRUE(waitUntil([sign] { return sign->isEnabled(); }));
        sign->click();
    })) << "an accepted dialog returns normally";
    EXPECT_EQ(accepted.message->method.result, "[{\"path\":\"signed.sig\"}]");

    SigningParams cancelled = params({text}, true);
    const std::exception_ptr cancel = signOnWorker(cancelled, [](VisualizationDialog& d) {
        BoxAnswer yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        clickCancel(d);
    });
    EXPECT_EQ(code(cancel), 20003);
    EXPECT_TRUE(cancelled.message->method.result.empty());

    fs::create_directory(temp.path() / "folder.txt");
    SigningParams failed = params({temp.path() / "folder.txt"}, true);
    const std::exception_ptr page = signOnWorker(failed, [](VisualizationDialog&) {});
    EXPECT_EQ(code(page), 20009) << "the caller gets the page's own error";
    EXPECT_EQ(failed.message->code, "20009") << "the page's own error is in the message";
}

// Two requests with visualisation at once: their dialogs come one after another, and each caller returns as soon as
// its own dialog has finished, whichever way the first one ends. The dialogs run their own loops, so the test acts
// from a timer, step by step.
TEST_F(SignAgent, DialogsOfTwoRequestsComeOneAfterAnother) {
    loading.open();
    signing.open();
    const auto visible = [] {
        std::vector<VisualizationDialog*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<VisualizationDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible()) {
                shown.push_back(dialog);
            }
        }
        return shown;
    };
    // Ends the dialog by signing (once "Sign files" is offered) or cancelling; false while it cannot sign yet.
    const auto finish = [](VisualizationDialog& dialog, bool sign) {
        auto* button = dialog.findChild<QPushButton*>("signButton");
        if (!sign) {
            dialog.validateBeforeClose();
        } else if (button->isEnabled()) {
            button->click();
        } else {
            return false;
        }
        return true;
    };
    for (const bool firstSigns : {true, false}) {
        SCOPED_TRACE(firstSigns ? "the first signs" : "the first is cancelled");
        SigningParams first = params({text}, true);
        SigningParams second = params({xml}, true);
        Caller firstCaller(first);
        std::optional<Caller> secondCaller;
        int step = 0;
        bool waited = false;
        // Cleared as the first dialog goes: a second one made where it was is not taken for it.
        QPointer<VisualizationDialog> shown;
        auto since = std::chrono::steady_clock::now();
        const auto elapsed = [&] { return std::chrono::steady_clock::now() - since; };
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            switch (step) {
                case 0:  // the first dialog shows; the second request comes
                    if (visible().size() == 1) {
                        shown = visible().front();
                        secondCaller.emplace(second);
                        since = std::chrono::steady_clock::now();
                        step = 1;
                    }
                    break;
                case 1:  // the second dialog waits for the first, which then ends
                    if (elapsed() > std::chrono::milliseconds(300) && !waited) {
                        waited = true;
                        EXPECT_EQ(visible().size(), 1u) << "the second dialog waits for the first";
                    }
                    if (waited && shown && finish(*shown, firstSigns)) {
                        since = std::chrono::steady_clock::now();
                        step = 2;
                    }
                    break;
                case 2:  // its caller returns at once
                    if (firstCaller.returned() || elapsed() > std::chrono::seconds(8)) {
                        EXPECT_TRUE(firstCaller.returned()) << "the first caller waits for the second dialog";
                        EXPECT_FALSE(secondCaller->returned());
                        step = 3;
                    }
                    break;
                case 3:  // then the second dialog shows and ends the other way
                    for (VisualizationDialog* open : visible()) {
                        if (open != shown && finish(*open, !firstSigns)) {
                            step = 4;
                        }
                    }
                    break;
                default:
                    break;
            }
        });
        driver.start(20);
        // Either caller that does not return ends the dialogs by its deadline.
        EXPECT_TRUE(waitUntil([&] { return firstCaller.returned() && secondCaller && secondCaller->returned(); },
                              Caller::deadline + std::chrono::seconds(30)));
        driver.stop();
        firstCaller.join();
        ASSERT_TRUE(secondCaller) << "the first dialog never showed";
        secondCaller->join();
        EXPECT_EQ(step, 4);
        EXPECT_EQ(code(firstCaller.error()), firstSigns ? -1 : 20003);
        EXPECT_EQ(code(secondCaller->error()), firstSigns ? 20003 : -1);
        EXPECT_EQ(first.message->method.result.empty(), !firstSigns);
        EXPECT_EQ(second.message->method.result.empty(), firstSigns);
    }
}

// A client that goes while its signing dialog is open ends the dialog: it closes, nothing is signed, a PIN dialog
// its signature asked for closes too without a PIN tried, and the caller's thread is free again.
TEST_F(SignAgent, AClientThatGoesEndsItsDialog) {
    loading.open();
    signing.open();
    for (const bool signing : {false, true}) {
        SCOPED_TRACE(signing ? "while the signature waits for a PIN" : "while the user looks");
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const auto clientGoes = [&] {
            if (ends[1] >= 0) {
                ::close(ends[1]);
                ends[1] = -1;
            }
        };
        ui::fake::FakeAuthHandle::Script script;
        script.withSession = false;
        auto pin = std::make_shared<ui::fake::FakeAuthHandle>("signing-client", script);
        SigningParams p = params({text}, true);
        p.sign = [this, pin](const CertificatePtr&, const std::string&, const KeptDocuments&) -> std::string {
            ++signCalls;
            if (ui::login(pin) != 0) {
                KORVO_THROW(CryptoException(CryptoErrors::AccessDenied));
            }
            return "[{\"path\":\"signed.sig\"}]";
        };
        signCalls = 0;
        // A PIN dialog opens inside the signing dialog's loop: the client goes from a timer once it shows.
        QTimer pinWatch;
        QObject::connect(&pinWatch, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<ui::PinDialog*>(widget) != nullptr && widget->isVisible()) {
                    ui::fake::pinEdit(*qobject_cast<ui::PinDialog*>(widget))->setText("1234");
                    clientGoes();
                }
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const std::exception_ptr error = signOnWorker(
            p,
            [&](VisualizationDialog& dialog) {
                if (!signing) {
                    clientGoes();
                    return;
                }
                auto* sign = dialog.findChild<QPushButton*>("signButton");
                ASSERT_TRUE(waitUntil([sign] { return sign->isEnabled(); }));
                pinWatch.start(20);
                sign->click();
            },
            ends[0]);
        pinWatch.stop();
        // The reply is a cancel, thrown by the dialog or written by the signature its PIN dialog ended.
        EXPECT_EQ(error ? code(error) : std::atoi(p.message->code.c_str()), 20003);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        EXPECT_TRUE(p.message->method.result.empty());
        EXPECT_EQ(signCalls.load(), signing ? 1 : 0);
        EXPECT_TRUE(pin->tried.empty()) << "a PIN was tried for a client that has gone";
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(widget->isVisible() && (qobject_cast<VisualizationDialog*>(widget) != nullptr ||
                                                 qobject_cast<ui::PinDialog*>(widget) != nullptr));
        }
        clientGoes();
        ::close(ends[0]);
    }
}

// The windows of that type on screen.
template <class W>
std::vector<W*> shownWindows() {
    std::vector<W*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<W*>(widget);
        if (window != nullptr && window->isVisible()) {
            shown.push_back(window);
        }
    }
    return shown;
}

// Another request asks for a PIN while a signing dialog is shown, holding the token the dialog's signature needs (it
// tries its remembered PIN, which the token no longer takes): its prompt does not open over the dialog. "Sign files"
// takes the token meanwhile and its own PIN dialog opens over the signing dialog; the signing request is answered as
// soon as its dialog has finished, and only then does the other prompt show, as a window of its own.
TEST_F(SignAgent, AnotherRequestsPromptWaitsForTheSigningDialogAndItsToken) {
    loading.open();
    signing.open();
    ui::fake::clearCache();
    const std::string token = "signing dialog test token";
    ui::fake::FakeAuthHandle::Script otherScript;
    otherScript.pin = "5678";
    auto own =
        std::make_shared<ui::fake::FakeAuthHandle>("signing request's token", ui::fake::FakeAuthHandle::Script());
    auto other = std::make_shared<ui::fake::FakeAuthHandle>("other request's token", otherScript);
    Session::instance()->cache().store(Cache::key("category_test", "other request's token"), "0000");
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);

    SigningParams p = params({text}, true);
    p.sign = [this, own, token](const CertificatePtr&, const std::string&, const KeptDocuments&) -> std::string {
        const process::TokenTurn turn(token);
        ++signCalls;
        if (ui::login(own) != 0) {
            KORVO_THROW(CryptoException(CryptoErrors::AccessDenied));
        }
        return "[{\"path\":\"signed.sig\"}]";
    };
    Caller signer(p);
    std::atomic<bool> otherReturned{false};
    std::exception_ptr otherError;
    std::thread prompter;

    const auto signingDialogs = [] { return shownWindows<VisualizationDialog>(); };
    const auto pinDialogs = [] { return shownWindows<ui::PinDialog>(); };
    QPointer<VisualizationDialog> shown;
    QPointer<ui::PinDialog> ownPin;
    int step = 0;
    const auto started = std::chrono::steady_clock::now();
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        switch (step) {
            case 0:  // the signing dialog shows; the other request takes the token and asks for its PIN
                if (signingDialogs().size() == 1) {
                    shown = signingDialogs().front();
                    prompter = std::thread([&] {
                        const process::RequestClientScope serving(ends[0]);
                        try {
                            const process::TokenTurn turn(token);
                            ui::login(other);
                        } catch (...) {
                            otherError = std::current_exception();
                        }
                        otherReturned = true;
                    });
                    step = 1;
                }
                break;
            case 1:  // it has tried its remembered PIN and waits without a window; the user signs
                if (!other->tried.empty() && shown->findChild<QPushButton*>("signButton")->isEnabled()) {
                    EXPECT_TRUE(pinDialogs().empty()) << "another request's prompt opened over the signing dialog";
                    shown->findChild<QPushButton*>("signButton")->click();
                    step = 2;
                }
                break;
            case 2:  // the signature has the token; its own PIN dialog opens over the signing dialog
                if (pinDialogs().size() == 1) {
                    ownPin = pinDialogs().front();
                    EXPECT_EQ(ownPin->parentWidget(), shown.data());
                    ui::fake::typePin(*ownPin, "1234");
                    step = 3;
                }
                break;
            case 3:  // the signing request is answered; then the other prompt shows, a window of its own
                if (!signer.returned() || pinDialogs().empty() || !ui::fake::takesInput(*pinDialogs().front())) {
                    break;
                }
                EXPECT_FALSE(otherReturned.load());
                EXPECT_TRUE(signingDialogs().empty());
                EXPECT_EQ(pinDialogs().front()->parentWidget(), nullptr);
                ui::fake::button(*pinDialogs().front(), "cancelButton")->click();
                step = 4;
                break;
            default:
                break;
        }
        // Whatever went wrong above, nobody is left waiting: the other request's client goes and every dialog ends.
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
            if (ends[1] >= 0) {
                ::close(ends[1]);
                ends[1] = -1;
            }
            for (ui::PinDialog* pin : pinDialogs()) {
                pin->reject();
            }
            for (VisualizationDialog* dialog : signingDialogs()) {
                dialog->validateBeforeClose();
            }
        }
    });
    driver.start(20);
    EXPECT_TRUE(waitUntil([&] { return signer.returned() && otherReturned; }, std::chrono::seconds(60)));
    driver.stop();
    signer.join();
    if (prompter.joinable()) {
        prompter.join();
    }
    EXPECT_EQ(step, 4);
    EXPECT_FALSE(signer.error());
    EXPECT_EQ(p.message->method.result, "[{\"path\":\"signed.sig\"}]");
    EXPECT_EQ(signCalls.load(), 1);
    EXPECT_EQ(own->tried, std::vector<std::string>{"1234"});
    EXPECT_EQ(code(otherError), 20003);
    EXPECT_EQ(other->tried, std::vector<std::string>{"0000"}) << "only the remembered PIN";
    for (const int end : ends) {
        if (end >= 0) {
            ::close(end);
        }
    }
    ui::fake::clearCache();
}

// "Copy hash" that opens a container's key asks for its password over the dialog at once: the prompt is the request's
// own, not one that waits for the dialog to end.
TEST_F(SignAgent, ThePasswordCopyHashAsksForOpensOverTheDialog) {
    if (edition().page != DialogEdition::Page::compact) {
        GTEST_SKIP() << "this edition's page has no Copy hash";
    }
    loading.open();
    auto password =
        std::make_shared<ui::fake::FakeAuthHandle>("copy hash container", ui::fake::FakeAuthHandle::Script());
    SigningParams p = params({text}, true);
    p.hash = [password](const CertificatePtr&, const FileInfo&, auto&&...) -> std::string {
        if (ui::login(password) != 0) {
            KORVO_THROW(CryptoException(CryptoErrors::AccessDenied));
        }
        return "copied digest";
    };
    QApplication::clipboard()->clear();
    // The prompt runs its own loop: it is answered from a timer once it shows.
    QWidget* parent = nullptr;
    bool prompted = false;
    QTimer promptWatch;
    QObject::connect(&promptWatch, &QTimer::timeout, [&] {
        const auto shown = shownWindows<ui::PinDialog>();
        if (!prompted && !shown.empty()) {
            prompted = true;
            parent = shown.front()->parentWidget();
            ui::fake::typePin(*shown.front(), "1234");
        }
    });
    const std::exception_ptr error = signOnWorker(p, [&](VisualizationDialog& dialog) {
        auto* copy = dialog.findChild<QPushButton*>("copyHashButton");
        ASSERT_TRUE(waitUntil([copy] { return copy->isVisible() && copy->isEnabled(); }));
        promptWatch.start(20);
        copy->click();
        EXPECT_TRUE(
            waitUntil([] { return QApplication::clipboard()->text() == "copied digest"; }, std::chrono::seconds(10)))
            << "the password prompt waits for the dialog to end";
        EXPECT_TRUE(prompted);
        EXPECT_EQ(parent, &dialog);
        dialog.validateBeforeClose();
    });
    promptWatch.stop();
    EXPECT_EQ(code(error), 20003);
    EXPECT_EQ(password->tried, std::vector<std::string>{"1234"});
}

// A request of more documents than a dialog shows is refused before any window opens.
TEST_F(SignAgent, TooManyDocumentsOpenNoDialog) {
    loading.open();
    std::vector<fs::path> files;
    for (std::size_t i = 0; i <= ui::maxDialogDocuments; ++i) {
        files.push_back(temp.path() / ("документ " + std::to_string(i) + ".txt"));
        testsupport::writeFile(files.back(), "text");
    }
    bool shown = false;
    const std::exception_ptr error = signOnWorker(params(files, true), [&](VisualizationDialog& dialog) {
        shown = true;
        dialog.validateBeforeClose();
    });
    EXPECT_FALSE(shown);
    EXPECT_EQ(code(error), 20022);
}

// Every descriptor a dialog kept for the documents it showed comes back when it ends (and its last preview job with
// it).
TEST_F(SignAgent, ADialogGivesBackTheDescriptorsOfItsDocuments) {
    loading.open();
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(temp.path() / ("счёт " + std::to_string(i) + ".txt"));
        testsupport::writeFile(files.back(), "Pay " + std::to_string(i) + " RUB\n");
    }
    // The process's descriptors open on these documents.
    const auto keptDescriptors = [&files] {
        std::size_t count = 0;
        for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it) {
            boost::system::error_code error;
            const fs::path target = fs::read_symlink(it->path(), error);
            count += !error && std::find(files.begin(), files.end(), target) != files.end() ? 1 : 0;
        }
        return count;
    };
    std::size_t seen = 0;
    const std::exception_ptr cancel = signOnWorker(params(files, true), [&](VisualizationDialog& d) {
        EXPECT_TRUE(waitUntil([&] { return (seen = keptDescriptors()) == files.size(); }));
        BoxAnswer yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        clickCancel(d);
    });
    EXPECT_EQ(code(cancel), 20003);
    EXPECT_EQ(seen, files.size()) << "the dialog keeps one descriptor for each document it shows";
    // A preview still being laid out on a pool thread lets its document go as it ends.
    EXPECT_TRUE(waitUntil([&] { return keptDescriptors() == 0; })) << keptDescriptors() << " still open";
}

TEST_F(SignAgent, OtherEventsAreLeftAlone) {
    ui::qt::SignAgent agent(params({text}, true));
    QEvent other(static_cast<QEvent::Type>(QEvent::User + 1));
    EXPECT_FALSE(agent.event(&other));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<VisualizationDialog*>(widget), nullptr);
    }
}

}  // namespace
}  // namespace korvo::plugin::signing_test
