/*
 * Drives the PIN prompt from end to end with a scripted token handle: a worker thread asks for a
 * login, the dialog runs on the main thread, and the status or the exception travels back to the
 * caller. Most of the tests go through fake::promptOnWorker, whose callback plays the user, and
 * then compare the outcome with the PINs the handle saw. Remembered PINs live in the cache of the
 * one Session, shared by all tests in the process, so the handle's name, which tells the cache
 * entries apart, matters as much as its script. The last tests call the login on the main thread
 * and the agent's event handler directly.
 */
#include "ui/login.h"

#include "fake_auth_handle.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "session/session.h"
#include "shared/cache.h"
#include "ui/gui_registry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::ui {
namespace {

using fake::FakeAuthHandle;
using fake::PromptOutcome;

// The exact texts that a failed login must carry in its exception.
constexpr char cancelled[] = "Операция отменена пользователем";
constexpr char locked[] = "Превышено разрешенное количество попыток ввода пароля";
constexpr char refused[] = "Отказано в доступе";

// An exception_ptr cannot be inspected, so the exception is thrown again and caught by type. One
// that is not the plugin's own gives an empty text, which matches none of the expected messages.
std::string errorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const exception::Exception& e) {
        return e.error();
    } catch (...) {
        return "";
    }
}

// The cache outlives a test, so it is emptied on both sides: a PIN left over would answer a later
// prompt for the same name without a window, and none may leak into other suites.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override { fake::clearCache(); }
    void TearDown() override { fake::clearCache(); }
};

// What the user does in one dialog: type a PIN and press OK, press Cancel, or close the window.
struct Action {
    enum Kind { pin, cancel, close } kind;
    // Read for a pin action only.
    const char* text = "";
};

void perform(PinDialog& dialog, const std::vector<Action>& actions) {
    for (const Action& action : actions) {
        // A login that succeeds closes the dialog, and later actions then have nothing to act on.
        // A list may therefore hold more steps than the prompt lets the user take.
        if (!dialog.isVisible()) {
            return;
        }
        switch (action.kind) {
            case Action::pin:
                fake::enterPin(dialog, action.text);
                break;
            case Action::cancel:
                fake::button(dialog, "cancelButton")->click();
                break;
            case Action::close:
                dialog.close();
                break;
        }
    }
}

TEST_F(LoginTest, EachOutcomeReachesTheCallingThread) {
    // One scripted token, the user's steps and what must come of them. The status is compared only
    // when the code is 0, so the -1 in the failing rows is never checked. An empty message in a
    // failing row means that only the code is compared. The last field lists the PINs that must
    // reach the handle, in order.
    struct Case {
        const char* name;
        FakeAuthHandle::Script script;
        std::vector<Action> actions;
        int status;
        int code;
        const char* message;
        int dialogs;
        std::vector<std::string> tried;
    };
    FakeAuthHandle::Script plain;
    FakeAuthHandle::Script lockedAtStart;
    lockedAtStart.lockedFromStart = true;
    FakeAuthHandle::Script locksAfterTwo;
    // Two wrong PINs lock the token. The right PIN typed third must not reach the handle, and the
    // cancel that follows must report the lock (30052), not the user's cancellation (20003).
    locksAfterTwo.lockAfter = 2;
    FakeAuthHandle::Script refusesAfterOne;
    refusesAfterOne.rejectAfter = 1;
    FakeAuthHandle::Script locksAndRefuses;
    // Both limits are met by the same first failure; the expected 30052 shows that the lock takes
    // precedence over the refusal, 30053.
    locksAndRefuses.lockAfter = 1;
    locksAndRefuses.rejectAfter = 1;
    FakeAuthHandle::Script backEndFails;
    backEndFails.loginError =
        std::make_exception_ptr(crypto::exception::CryptoException(crypto::exception::CryptoErrors::TokenLoginFailed));

    // A PIN that appears among the actions but not in the last field is one the prompt must hold
    // back, as with the token that is locked before any dialog shows.
    const std::vector<Case> cases = {
        {"right PIN", plain, {{Action::pin, "1234"}}, 0, 0, "", 1, {"1234"}},
        {"wrong, then right", plain, {{Action::pin, "0000"}, {Action::pin, "1234"}}, 0, 0, "", 1, {"0000", "1234"}},
        {"cancel", plain, {{Action::cancel}}, -1, 20003, cancelled, 1, {}},
        {"window closed", plain, {{Action::close}}, -1, 20003, cancelled, 1, {}},
        {"wrong, then cancel", plain, {{Action::pin, "0000"}, {Action::cancel}}, -1, 20003, cancelled, 1, {"0000"}},
        {"locked before the prompt", lockedAtStart, {{Action::pin, "1234"}}, -1, 30052, locked, 0, {}},
        {"locked by failures, then cancel",
         locksAfterTwo,
         {{Action::pin, "1"}, {Action::pin, "2"}, {Action::pin, "1234"}, {Action::cancel}},
         -1,
         30052,
         locked,
         1,
         {"1", "2"}},
        {"refused after a failure",
         refusesAfterOne,
         {{Action::pin, "1"}, {Action::pin, "1234"}},
         -1,
         30053,
         refused,
         1,
         {"1"}},
        {"locked and refused", locksAndRefuses, {{Action::pin, "1"}}, -1, 30052, locked, 1, {"1"}},
        {"back end error", backEndFails, {{Action::pin, "1234"}}, -1, 30017, "", 1, {"1234"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a name of its own and so a cache entry of its own.
        auto handle = std::make_shared<FakeAuthHandle>(c.name, c.script);
        const PromptOutcome outcome =
            fake::promptOnWorker(handle, [&](PinDialog& dialog) { perform(dialog, c.actions); });
        EXPECT_EQ(outcome.errorCode(), c.code);
        if (c.code == 0) {
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(outcome.status, c.status);
        } else if (*c.message != '\0') {
            EXPECT_EQ(errorMessage(outcome.error), c.message);
        }
        EXPECT_EQ(outcome.dialogsShown, c.dialogs);
        EXPECT_EQ(handle->tried, c.tried);
        // promptOnWorker calls the login from another thread, while the test body runs on the main
        // one; the ids therefore show which side tried the PIN.
        for (const std::thread::id& id : handle->triedOn) {
            EXPECT_EQ(id, std::this_thread::get_id()) << "PINs are tried on the main thread";
        }
        // No step ticks the box for remembering, so even a successful login must leave nothing
        // behind.
        EXPECT_FALSE(fake::cachedPin(c.name));
    }
}

TEST_F(LoginTest, BackEndErrorArrivesUnchanged) {
    FakeAuthHandle::Script script;
    // A standard exception, outside the plugin's own hierarchy, to show that type and text both
    // survive the way between the threads.
    script.loginError = std::make_exception_ptr(std::runtime_error("token removed"));
    auto handle = std::make_shared<FakeAuthHandle>("removed", script);
    const PromptOutcome outcome =
        fake::promptOnWorker(handle, [](PinDialog& dialog) { fake::enterPin(dialog, "1234"); });
    // Must hold before the rethrow below, which needs a stored exception.
    ASSERT_TRUE(outcome.error);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "token removed");
    }
}

TEST_F(LoginTest, LockShownInTheDialogBeforeCancel) {
    FakeAuthHandle::Script script;
    script.lockAfter = 1;
    auto handle = std::make_shared<FakeAuthHandle>("lock", script);
    // Recorded while the dialog is still up and checked after the prompt has ended.
    bool okDisabled = false;
    bool fieldDisabled = false;
    bool errorShown = false;
    const PromptOutcome outcome = fake::promptOnWorker(handle, [&](PinDialog& dialog) {
        fake::enterPin(dialog, "1");
        okDisabled = !fake::button(dialog, "defaultButton")->isEnabled();
        fieldDisabled = !fake::pinEdit(dialog)->isEnabled();
        QLabel* error = fake::labelWithText(dialog, QString::fromUtf8("Неверный ПИН-код"));
        errorShown = error != nullptr && error->isVisible();
        // Setting the text from code works even on a disabled field, but click() on a disabled
        // button does nothing. The right PIN thus sits in the field and still must not be tried,
        // which the list of tried PINs confirms.
        fake::pinEdit(dialog)->setText("1234");
        fake::button(dialog, "defaultButton")->click();
        fake::button(dialog, "cancelButton")->click();
    });
    // The dialog was left by its cancel button, yet the lock is the reason reported.
    EXPECT_EQ(outcome.errorCode(), 30052);
    EXPECT_TRUE(okDisabled);
    EXPECT_TRUE(fieldDisabled);
    EXPECT_TRUE(errorShown);
    EXPECT_EQ(handle->tried, std::vector<std::string>{"1"});
}

TEST_F(LoginTest, RememberedPinAnswersWithoutAnyWindow) {
    auto first = std::make_shared<FakeAuthHandle>("token-1", FakeAuthHandle::Script());
    const PromptOutcome remembered =
        fake::promptOnWorker(first, [](PinDialog& dialog) { fake::enterPin(dialog, "1234", true); });
    ASSERT_FALSE(remembered.error);
    EXPECT_EQ(remembered.status, 0);
    std::string pin;
    ASSERT_TRUE(fake::cachedPin("token-1", &pin));
    EXPECT_EQ(pin, "1234");

    // A new handle with the same name shares nothing with the first but the cache entry, so a
    // login without a window can only come from there.
    auto second = std::make_shared<FakeAuthHandle>("token-1", FakeAuthHandle::Script());
    const PromptOutcome silent =
        fake::promptOnWorker(second, [](PinDialog&) { ADD_FAILURE() << "no window expected"; });
    ASSERT_FALSE(silent.error);
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.dialogsShown, 0);
    // The remembered PIN still goes through the handle; being cached does not replace the login.
    EXPECT_EQ(second->tried, std::vector<std::string>{"1234"});

    // Another secret does not see it.
    auto other = std::make_shared<FakeAuthHandle>("token-2", FakeAuthHandle::Script());
    const PromptOutcome asked =
        fake::promptOnWorker(other, [](PinDialog& dialog) { fake::button(dialog, "cancelButton")->click(); });
    EXPECT_EQ(asked.errorCode(), 20003);
    EXPECT_EQ(asked.dialogsShown, 1);
    EXPECT_TRUE(other->tried.empty());
}

TEST_F(LoginTest, RejectedRememberedPinIsForgottenAtOnce) {
    auto remember = std::make_shared<FakeAuthHandle>("stale", FakeAuthHandle::Script());
    // Fills the cache with "1234", which the changed token below no longer accepts.
    ASSERT_EQ(fake::promptOnWorker(remember, [](PinDialog& d) { fake::enterPin(d, "1234", true); }).status, 0);

    // The PIN was changed elsewhere: the remembered one fails once, is forgotten, and the window asks, showing the
    // failure.
    FakeAuthHandle::Script changed;
    changed.pin = "5678";
    auto stale = std::make_shared<FakeAuthHandle>("stale", changed);
    bool errorShownAtOnce = false;
    const PromptOutcome cancelledPrompt = fake::promptOnWorker(stale, [&](PinDialog& dialog) {
        QLabel* error = fake::labelWithText(dialog, QString::fromUtf8("Неверный ПИН-код"));
        // Looked up before anything is typed, so the message can only come from the failed
        // remembered PIN.
        errorShownAtOnce = error != nullptr && error->isVisible();
        fake::button(dialog, "cancelButton")->click();
    });
    EXPECT_EQ(cancelledPrompt.errorCode(), 20003);
    EXPECT_TRUE(errorShownAtOnce);
    EXPECT_EQ(stale->tried, std::vector<std::string>{"1234"});
    // Forgotten although the user cancelled: the failure itself removes the entry, not a later
    // successful login. Kept, it would cost the token another attempt at each prompt.
    EXPECT_FALSE(fake::cachedPin("stale"));
    // The next prompt tries nothing before the user types.
    auto next = std::make_shared<FakeAuthHandle>("stale", changed);
    const PromptOutcome asked =
        fake::promptOnWorker(next, [](PinDialog& dialog) { fake::button(dialog, "cancelButton")->click(); });
    EXPECT_EQ(asked.errorCode(), 20003);
    EXPECT_EQ(asked.dialogsShown, 1);
    EXPECT_TRUE(next->tried.empty());

    // Logging in with the box clear remembers nothing.
    auto cleared = std::make_shared<FakeAuthHandle>("stale", changed);
    EXPECT_EQ(fake::promptOnWorker(cleared, [](PinDialog& d) { fake::enterPin(d, "5678", false); }).status, 0);
    EXPECT_FALSE(fake::cachedPin("stale"));

    // Ticked, it stores the new one; ticked again over an entry (one not tried), it overwrites it.
    auto ticked = std::make_shared<FakeAuthHandle>("stale", changed);
    EXPECT_EQ(fake::promptOnWorker(ticked, [](PinDialog& d) { fake::enterPin(d, "5678", true); }).status, 0);
    std::string pin;
    ASSERT_TRUE(fake::cachedPin("stale", &pin));
    EXPECT_EQ(pin, "5678");
    FakeAuthHandle::Script again;
    again.pin = "9999";
    // Keeps the cached "5678" from being tried. Tried, it would fail and be forgotten, and storing
    // "9999" would then fill an empty place instead of overwriting an entry.
    again.refusesRemembered = true;
    auto overwritten = std::make_shared<FakeAuthHandle>("stale", again);
    EXPECT_EQ(fake::promptOnWorker(overwritten, [](PinDialog& d) { fake::enterPin(d, "9999", true); }).status, 0);
    ASSERT_TRUE(fake::cachedPin("stale", &pin));
    EXPECT_EQ(pin, "9999");
}

// Where the handle refuses a remembered PIN (a last try left, another token in the slot), the window asks and the
// remembered PIN is neither tried nor forgotten.
TEST_F(LoginTest, RememberedPinIsNotTriedWhereTheHandleRefusesIt) {
    auto remember = std::make_shared<FakeAuthHandle>("guarded", FakeAuthHandle::Script());
    ASSERT_EQ(fake::promptOnWorker(remember, [](PinDialog& d) { fake::enterPin(d, "1234", true); }).status, 0);
    FakeAuthHandle::Script lastTry;
    lastTry.refusesRemembered = true;
    auto refusing = std::make_shared<FakeAuthHandle>("guarded", lastTry);
    const PromptOutcome asked =
        fake::promptOnWorker(refusing, [](PinDialog& d) { fake::button(d, "cancelButton")->click(); });
    EXPECT_EQ(asked.errorCode(), 20003);
    EXPECT_EQ(asked.dialogsShown, 1);
    EXPECT_TRUE(refusing->tried.empty());
    // Refusing a remembered PIN is not a failed attempt, so the entry stays for a later prompt.
    EXPECT_TRUE(fake::cachedPin("guarded"));
}

TEST_F(LoginTest, NoCacheWhenDisabledOrWithoutSession) {
    // The switch belongs to the shared session and clearCache is not relied on to reset it, so it
    // is turned back on below. The checks in between use EXPECT, which lets the test go on to that
    // line after a failure.
    Session::instance()->cache().enabled = false;
    auto disabled = std::make_shared<FakeAuthHandle>("disabled", FakeAuthHandle::Script());
    EXPECT_EQ(fake::promptOnWorker(disabled, [](PinDialog& d) { fake::enterPin(d, "1234", true); }).status, 0);
    // Looks at the whole cache, so an entry under any key would be noticed.
    EXPECT_TRUE(Session::instance()->cache().entries.empty());
    Session::instance()->cache().enabled = true;

    FakeAuthHandle::Script sessionless;
    // Without a session there is no cache to use: the ticked box has no effect, and the second
    // prompt with the same name must ask again.
    sessionless.withSession = false;
    auto alone = std::make_shared<FakeAuthHandle>("alone", sessionless);
    EXPECT_EQ(fake::promptOnWorker(alone, [](PinDialog& d) { fake::enterPin(d, "1234", true); }).status, 0);
    EXPECT_FALSE(fake::cachedPin("alone"));
    auto again = std::make_shared<FakeAuthHandle>("alone", sessionless);
    const PromptOutcome asked = fake::promptOnWorker(again, [](PinDialog& d) { fake::enterPin(d, "1234"); });
    EXPECT_EQ(asked.dialogsShown, 1);
}

// The application leaving its event loops ends the dialog without an answer; that must not pass for a login.
// Run in a child process: afterwards no event loop of this process would run again.
TEST_F(LoginTest, DialogEndedByApplicationExitIsNoLogin) {
    // This style starts the test program afresh for the child instead of only forking, so the
    // child does not inherit a process whose other threads are gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed expectations inside the child would not reach this process, so the verdict travels as
    // the exit code: 0 when one dialog was shown, the login ended as cancelled and no PIN was
    // tried, otherwise 3.
    EXPECT_EXIT(
        {
            auto handle = std::make_shared<FakeAuthHandle>("exit", FakeAuthHandle::Script());
            const PromptOutcome outcome = fake::promptOnWorker(handle, [](PinDialog&) { QCoreApplication::exit(0); });
            std::exit(outcome.dialogsShown == 1 && outcome.errorCode() == 20003 && handle->tried.empty() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Several threads prompting at once each get their own dialog and their own answer.
// Three threads prompt at once, the last one only once a PIN is being checked, as a busy machine may have it; each
// dialog is driven by its state from a timer, never from inside another dialog's wait: a dialog that is not checking
// a PIN is given the next PIN to try, until the one it takes. The dialogs take their turns one after another, each in
// its own loop on the main thread, where the timer reaches it.
TEST_F(LoginTest, ConcurrentPromptsEachGetTheirOwnDialog) {
    constexpr int threads = 3;
    std::vector<std::shared_ptr<FakeAuthHandle>> handles;
    // Sized before the threads start. Each worker writes only its own element, and the main thread
    // reads them after joining.
    std::vector<PromptOutcome> outcomes(threads);
    std::vector<std::thread> workers;
    // Both are shared between the workers and the main thread, hence atomic.
    std::atomic<int> finished{0};
    std::atomic<bool> typed{false};
    // All handles are created before the first worker starts, in a loop of their own: adding to
    // the vector while a worker reads from it could move its elements.
    for (int i = 0; i < threads; ++i) {
        FakeAuthHandle::Script script;
        script.pin = "pin" + std::to_string(i);
        handles.push_back(std::make_shared<FakeAuthHandle>("parallel-" + std::to_string(i), script));
    }
    for (int i = 0; i < threads; ++i) {
        // The index is captured by value, as the loop changes it while the threads run; everything
        // else is shared by reference.
        workers.emplace_back([&, i] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Only the last worker waits for the first typed PIN. After 30 seconds it prompts
            // anyway, well within the 60 seconds the main thread allows.
            while (i == threads - 1 && !typed && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            try {
                // An exception that left the thread's function would end the whole process, so it
                // is kept with the outcome.
                outcomes[i].status = ui::login(handles[i]);
            } catch (...) {
                outcomes[i].error = std::current_exception();
            }
            // Counted last, once the outcome is stored, for failed prompts as well; otherwise the
            // main thread would wait for its full time.
            ++finished;
        });
    }
    int dialogs = 0;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<PinDialog*>(widget);
            // A dialog that is checking a PIN is passed over and gets its next one at a later
            // tick.
            if (dialog == nullptr || !dialog->isVisible() || dialog->isChecking()) {
                continue;
            }
            // The prompt text tells nothing apart, so each thread's PIN is tried in turn.
            const int next = dialog->property("nextPin").toInt();
            // A dialog without the property yet reads as 0, so each dialog is counted once, at its
            // first PIN. The one for the third handle is then given "pin0", "pin1" and "pin2" in
            // turn, and only the last fits.
            if (next == 0) {
                ++dialogs;
            }
            if (next < threads) {
                // Moved on before typing, so that a tick arriving while the PIN is being handled
                // would not offer the same one again.
                dialog->setProperty("nextPin", next + 1);
                fake::typePin(*dialog, ("pin" + std::to_string(next)).c_str());
                typed = true;
            }
        }
    });
    driver.start();
    // The main thread has to keep serving events here: the dialogs run on it, and joining the
    // workers at once would block the thread they are waiting for.
    EXPECT_TRUE(fake::serveUntil([&] { return finished == threads; }, std::chrono::seconds(60), "three prompts"));
    driver.stop();
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Three dialogs for three prompts: none was shared and none was shown twice.
    EXPECT_EQ(dialogs, threads);
    for (int i = 0; i < threads; ++i) {
        EXPECT_FALSE(outcomes[i].error) << i;
        EXPECT_EQ(outcomes[i].status, 0) << i;
        EXPECT_EQ(handles[i]->status(), 0) << i;
    }
}

// On the main thread itself the prompt runs at once instead of waiting for an event that could never arrive.
TEST_F(LoginTest, MainThreadPromptRunsInPlace) {
    auto handle = std::make_shared<FakeAuthHandle>("main", FakeAuthHandle::Script());
    // Runs inside the dialog's own loop, once the dialog shows.
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<PinDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
                fake::enterPin(*dialog, "1234", true);
                // The right PIN should have closed the dialog. If it has not, rejecting it ends
                // the loop, so the test fails instead of hanging.
                if (dialog->isVisible()) {
                    ADD_FAILURE() << "the right PIN left the dialog open";
                    dialog->reject();
                }
            }
        }
    });
    EXPECT_EQ(ui::login(handle), 0);
    // The PIN was remembered by the first login. The timer has already fired and nobody would
    // answer a second dialog, so this login has to come from the cache.
    EXPECT_EQ(ui::login(std::make_shared<FakeAuthHandle>("main", FakeAuthHandle::Script())), 0);
    // A null handle is reported as an exception, not as a status.
    EXPECT_THROW(ui::login(nullptr), exception::ApplicationException);
}

// Test access to the agent's state.
class ProbeAgent : public qt::PinAgent {
public:
    using qt::PinAgent::PinAgent;
    // Permits released and not yet taken. No thread waits on the agent here, so the number equals
    // the releases.
    int permits() const { return semaphore_.available(); }
    QString result() const { return step_.text; }
    bool failed() const { return static_cast<bool>(step_.error); }
};

TEST_F(LoginTest, AgentReleasesOnePermitPerAgentEventAndIgnoresOthers) {
    auto handle = std::make_shared<FakeAuthHandle>("agent", FakeAuthHandle::Script());
    // With the PIN already in the cache, the prompt event is answered without a dialog, which
    // nothing in this test would operate. The key has to match the one the login forms for a
    // handle of this name.
    Session::instance()->cache().store(Cache::key("category_test", "agent"), "1234");
    ProbeAgent agent(handle);
    // 1001 lies right beside the agent's own event type, 1000; the other two are ordinary Qt
    // events. None may start a login or release a permit, since that would wake a waiting caller
    // before there is an answer.
    for (const QEvent::Type type : {static_cast<QEvent::Type>(1001), QEvent::MetaCall, QEvent::Timer}) {
        QEvent other(type);
        EXPECT_FALSE(agent.event(&other)) << type;
    }
    EXPECT_EQ(agent.permits(), 0);
    EXPECT_TRUE(agent.result().isEmpty());

    QEvent prompt(static_cast<QEvent::Type>(1000));
    EXPECT_TRUE(agent.event(&prompt));
    EXPECT_EQ(agent.permits(), 1);
    // The status crosses over as text, so success is "0", while an agent that has not run yet
    // holds an empty string.
    EXPECT_EQ(agent.result(), "0");
    EXPECT_FALSE(agent.failed());

    FakeAuthHandle::Script lockedScript;
    lockedScript.lockedFromStart = true;
    ProbeAgent lockedAgent(std::make_shared<FakeAuthHandle>("agent", lockedScript));
    // A failed login makes the handler return false, but the permit is released all the same.
    // Without it, the calling thread would wait forever instead of receiving the stored error.
    EXPECT_FALSE(lockedAgent.event(&prompt));
    EXPECT_EQ(lockedAgent.permits(), 1);
    EXPECT_TRUE(lockedAgent.failed());
}

}  // namespace
}  // namespace korvo::plugin::ui
