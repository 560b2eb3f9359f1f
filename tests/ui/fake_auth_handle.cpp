/*
 * Lets a test play the user of PIN dialogs that blocking code opens. That code runs on a worker
 * thread, while timers on the calling thread look for visible dialogs, hand them to the test's
 * callback and cancel them when time runs out. The fake handle answers logins from its script and
 * counts failures, and the remaining helpers find a dialog's widgets, wait for its gate or check,
 * and read or empty the session's PIN cache.
 */
#include "fake_auth_handle.h"

#include "process/exception.h"
#include "session/session.h"
#include "shared/cache.h"
#include "ui/input_gate.h"
#include "ui/login.h"

#include "testsupport/wait_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace korvo::plugin::ui::fake {

FakeAuthHandle::FakeAuthHandle(std::string cacheKey, Script script)
    : cacheKey_(std::move(cacheKey)), script_(std::move(script)) {}

boost::weak_ptr<Session> FakeAuthHandle::session() const {
    if (!script_.withSession) {
        return boost::weak_ptr<Session>();
    }
    return Session::instance();
}

void FakeAuthHandle::login(const std::string& pin) {
    // Recorded before a scripted error is thrown, so an attempt that throws still counts as tried,
    // though it changes neither the status nor the failure count.
    tried.push_back(pin);
    triedOn.push_back(std::this_thread::get_id());
    if (script_.loginError) {
        std::rethrow_exception(script_.loginError);
    }
    if (pin == script_.pin) {
        status_ = 0;
    } else {
        status_ = 1;
        // A right PIN does not reset the count: with lockAfter at 2, the sequence wrong, right,
        // wrong locks the handle.
        ++failures_;
    }
}

bool FakeAuthHandle::isLocked() const {
    // Without the test for a positive limit, a limit of 0 would lock at once, since 0 failures
    // already reach it.
    return script_.lockedFromStart || (script_.lockAfter > 0 && failures_ >= script_.lockAfter);
}

bool FakeAuthHandle::isAuthRejected() const {
    return script_.rejectAfter > 0 && failures_ >= script_.rejectAfter;
}

// Zero can also mean an exception without a code, so look at `error` to learn whether anything was
// thrown.
int PromptOutcome::errorCode() const {
    if (!error) {
        return 0;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code().value();
    } catch (...) {
        return 0;
    }
}

PromptOutcome promptOnWorker(const std::shared_ptr<ui::AuthHandle>& handle,
                             const std::function<void(ui::PinDialog&)>& act) {
    // Capturing by reference works because the other overload joins its worker before it returns.
    return promptOnWorker([&handle] { return ui::login(handle); }, act);
}

PromptOutcome promptOnWorker(const std::function<int()>& body, const std::function<void(ui::PinDialog&)>& act,
                             const std::function<void(ui::PinDialog&)>& shown) {
    PromptOutcome outcome;
    std::atomic<bool> done{false};
    // Until the join, the worker writes only status and error and the calling thread only
    // dialogsShown, so the outcome needs no lock.
    std::thread worker([&] {
        try {
            outcome.status = body();
        } catch (...) {
            // An exception leaving the thread's function would terminate the process, so it is
            // carried over to the caller instead.
            outcome.error = std::current_exception();
        }
        done = true;
    });

    QPointer<ui::PinDialog> current;
    // Guarded pointers turn null when a dialog is destroyed, so a later dialog at the same address
    // still counts as new.
    std::vector<QPointer<ui::PinDialog>> seen;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<ui::PinDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible()) {
                continue;
            }
            if (std::find(seen.begin(), seen.end(), dialog) == seen.end()) {
                seen.emplace_back(dialog);
                // Within a moment of showing, a dialog takes nothing: not even the keys of a person quicker than that.
                if (!heldShut(*dialog)) {
                    ADD_FAILURE() << "a PIN dialog took input as soon as it showed";
                }
                if (shown) {
                    shown(*dialog);
                }
            }
            // As a person does: on a dialog that takes input (at once on one without a gate, which failed already).
            if (dialog != current && (takesInput(*dialog) || !hasGate(*dialog))) {
                // Set before the call because `act` may end and destroy the dialog. It also keeps
                // later ticks, 5 ms apart, from acting on the same dialog again.
                current = dialog;
                ++outcome.dialogsShown;
                act(*dialog);
            }
        }
    });
    poll.start();
    // The result can be ignored: a time-out has already failed the test, and the call returns only
    // once the worker has finished its work, so the join is short.
    serveUntil([&] { return done.load(); }, std::chrono::seconds(30), "the prompt on the worker thread");
    poll.stop();
    worker.join();
    return outcome;
}

bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::string& what) {
    constexpr std::chrono::milliseconds grace(10000);
    QElapsedTimer clock;
    clock.start();
    bool expired = false;
    QTimer watchdog;
    watchdog.setInterval(20);
    // Works in two stages: with a limit of 30 s, visible dialogs are rejected on every tick from
    // 30 s on, and the process aborts once 40 s have passed.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (clock.elapsed() < limit.count()) {
            return;
        }
        // The ticks go on after the limit, but the failure is reported once.
        if (!expired) {
            expired = true;
            ADD_FAILURE() << what << ": not done within " << limit.count() << " ms; the PIN dialogs are cancelled";
        }
        if (clock.elapsed() > (limit + grace).count()) {
            std::fprintf(stderr, "%s: still not done %lld ms after the PIN dialogs were cancelled\n", what.c_str(),
                         static_cast<long long>(grace.count()));
            std::abort();
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<ui::PinDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible()) {
                dialog->reject();
            }
        }
    });
    watchdog.start();
    while (!done()) {
        // Sleeps until an event comes, and `done` changing on another thread is not one. The
        // watchdog's tick every 20 ms makes sure the condition is looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // False after a time-out even though `done` holds by now, because the cancelling may have
    // brought that about.
    return !expired;
}

bool cachedPin(const std::string& cacheKey, std::string* pin) {
    const Cache& cache = Session::instance()->cache();
    // The category must stay the same as FakeAuthHandle::cacheCategory(), or entries stored for
    // the fake handle are not found.
    const auto found = cache.entries.find(Cache::key("category_test", cacheKey));
    if (found == cache.entries.end()) {
        return false;
    }
    if (pin != nullptr) {
        *pin = found->second;
    }
    return true;
}

void clearCache() {
    Cache& cache = Session::instance()->cache();
    // Starts again from begin() each time, as removal invalidates the iterator to the removed
    // entry. The loop ends only if remove() really erases the key it is given.
    while (!cache.entries.empty()) {
        cache.remove(cache.entries.begin()->first);
    }
    // Undoes a test that switched the cache off, so that the next one starts with it on.
    cache.enabled = true;
}

QLineEdit* pinEdit(const ui::PinDialog& dialog) {
    return dialog.findChild<QLineEdit*>();
}

QPushButton* button(const ui::PinDialog& dialog, const char* role) {
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        // Buttons are told apart by their style role, not their caption; "defaultButton" is the
        // one that submits the PIN.
        if (candidate->property("qss").toString() == role) {
            return candidate;
        }
    }
    return nullptr;
}

QCheckBox* rememberBox(const ui::PinDialog& dialog) {
    return dialog.findChild<QCheckBox*>();
}

QToolButton* clearButton(const ui::PinDialog& dialog) {
    return dialog.findChild<QToolButton*>();
}

QLabel* labelWithText(const ui::PinDialog& dialog, const QString& text) {
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

void waitForCheck(ui::PinDialog& dialog) {
    QPointer<ui::PinDialog> alive(&dialog);
    // A dialog destroyed while events are served counts as finished, and must be ruled out before
    // isChecking() is called on it.
    if (!testsupport::waitUntil([&] { return !alive || !alive->isChecking(); }, std::chrono::seconds(10))) {
        ADD_FAILURE() << "the PIN check did not end within 10 s";
    }
}

bool hasGate(const ui::PinDialog& dialog) {
    return dialog.findChild<ui::InputGate*>() != nullptr;
}

bool takesInput(const ui::PinDialog& dialog) {
    const auto* gate = dialog.findChild<ui::InputGate*>();
    return gate != nullptr && gate->isOpen();
}

// Not the opposite of takesInput(): without a gate both are false, and an open or half-disabled
// dialog is not held shut either.
bool heldShut(const ui::PinDialog& dialog) {
    const auto* gate = dialog.findChild<ui::InputGate*>();
    return gate != nullptr && !gate->isOpen() && !pinEdit(dialog)->isEnabled() &&
           !button(dialog, "defaultButton")->isEnabled();
}

bool waitUntilInputTaken(ui::PinDialog& dialog) {
    if (!hasGate(dialog)) {
        ADD_FAILURE() << "the PIN dialog has no input gate";
        return true;
    }
    QPointer<ui::PinDialog> alive(&dialog);
    if (!testsupport::waitUntil([&] { return !alive || takesInput(*alive); }, std::chrono::seconds(10))) {
        ADD_FAILURE() << "the PIN dialog took no input within 10 s";
        return false;
    }
    // The wait also ends when the dialog is destroyed, so this tells the caller whether there is
    // still one to use.
    return static_cast<bool>(alive);
}

void typePin(ui::PinDialog& dialog, const char* pin, bool remember) {
    if (!waitUntilInputTaken(dialog)) {
        return;
    }
    rememberBox(dialog)->setChecked(remember);
    pinEdit(dialog)->setText(QString::fromUtf8(pin));
    // Clicked last, so that the PIN and the remember choice are in place when it submits. click()
    // does nothing on a disabled button, hence the wait for the gate above.
    button(dialog, "defaultButton")->click();
}

void enterPin(ui::PinDialog& dialog, const char* pin, bool remember) {
    typePin(dialog, pin, remember);
    waitForCheck(dialog);
}

}  // namespace korvo::plugin::ui::fake
