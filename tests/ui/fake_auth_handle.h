#pragma once

#include "ui/auth_handle.h"
#include "ui/pin_dialog.h"

#include <QString>

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace korvo::plugin::ui::fake {

// A credential back end in miniature: one right PIN, a failure counter that can lock the secret or make the back end
// refuse, and a record of every PIN tried and of the thread that tried it.
class FakeAuthHandle : public ui::AuthHandle {
public:
    struct Script {
        std::string pin = "1234";
        // Failures after which isLocked() / isAuthRejected() turn true; 0 never.
        int lockAfter = 0;
        int rejectAfter = 0;
        bool lockedFromStart = false;
        // login() throws this instead of answering.
        std::exception_ptr loginError;
        // Without a session no PIN cache is used.
        bool withSession = true;
        // acceptsRememberedSecret() answers false.
        bool refusesRemembered = false;
    };

    FakeAuthHandle(std::string cacheKey, Script script);

    boost::weak_ptr<Session> session() const override;
    void login(const std::string& pin) override;
    int status() const override { return status_; }
    std::string cacheCategory() const override { return "category_test"; }
    std::string cacheKey() const override { return cacheKey_; }
    std::wstring promptText() const override { return L"Введите ПИН-код токена"; }
    std::wstring errorText() const override { return failures_ == 0 ? std::wstring() : L"Неверный ПИН-код"; }
    std::wstring savePasswordText() const override { return L"Запомнить ПИН"; }
    std::wstring entity() const override { return L"Тестовый токен"; }
    bool isLocked() const override;
    bool isAuthRejected() const override;
    bool acceptsRememberedSecret() const override { return !script_.refusesRemembered; }

    // Changes the right PIN, as a user who changed it elsewhere would.
    void setPin(const std::string& pin) { script_.pin = pin; }

    std::vector<std::string> tried;
    std::vector<std::thread::id> triedOn;

private:
    std::string cacheKey_;
    Script script_;
    int status_ = 1;
    int failures_ = 0;
};

// What one prompt came to, seen from the thread that called ui::login.
struct PromptOutcome {
    int status = -1;
    std::exception_ptr error;
    int dialogsShown = 0;
    // Code of the error when it is one of the system's coded errors, else 0.
    int errorCode() const;
};

// Calls ui::login on a worker thread while the main thread serves events; `act` runs on the main thread once for
// each PIN dialog that appears, inside that dialog's own event loop, once the dialog takes input (about a second after
// it shows, as a person would see it). Each dialog must show shut (heldShut): one that takes input at once fails the
// test.
PromptOutcome promptOnWorker(const std::shared_ptr<ui::AuthHandle>& handle,
                             const std::function<void(ui::PinDialog&)>& act);
// The same for any work that may prompt (a back end opening a key, say): `body` runs on the worker thread and its
// result becomes the outcome's status. `shown`, when set, runs as each dialog is first seen, before it takes input.
PromptOutcome promptOnWorker(const std::function<int()>& body, const std::function<void(ui::PinDialog&)>& act,
                             const std::function<void(ui::PinDialog&)>& shown = {});

// The PIN cache key of the fake handle's secret in the session's cache, and whether an entry exists.
bool cachedPin(const std::string& cacheKey, std::string* pin = nullptr);
void clearCache();

// The widgets of a PIN dialog, found by type and role.
QLineEdit* pinEdit(const ui::PinDialog& dialog);
QPushButton* button(const ui::PinDialog& dialog, const char* role);
QCheckBox* rememberBox(const ui::PinDialog& dialog);
QToolButton* clearButton(const ui::PinDialog& dialog);
QLabel* labelWithText(const ui::PinDialog& dialog, const QString& text);
// Whether the dialog has its input gate, which every PIN dialog shown must have.
bool hasGate(const ui::PinDialog& dialog);
// Whether the dialog's input gate is open: never shown, or shown and active a moment with no key or click aimed at
// it. A dialog without a gate never takes input here: nothing would hold back keys meant for something else.
bool takesInput(const ui::PinDialog& dialog);
// Whether the dialog's input gate holds it shut, its field and OK disabled, as a dialog just shown is.
bool heldShut(const ui::PinDialog& dialog);
// Serves events until the dialog takes input; false, and the test fails, when it has not within 10 seconds or the
// dialog went meanwhile. A dialog without a gate fails the test and is taken as it is.
bool waitUntilInputTaken(ui::PinDialog& dialog);
// Serves events until the dialog has tried the PIN waiting behind its busy overlay; a check that has not ended
// within 10 seconds fails the test.
void waitForCheck(ui::PinDialog& dialog);
// Once the dialog takes input, types the PIN and clicks OK; the check follows in the event loop.
void typePin(ui::PinDialog& dialog, const char* pin, bool remember = false);
// Types the PIN, clicks OK and waits until it has been tried.
void enterPin(ui::PinDialog& dialog, const char* pin, bool remember = false);

// Serves events on the main thread until `done` holds; true when it held within `limit`. Past the limit the test
// fails with `what`, and every PIN dialog is cancelled as it shows, so that the threads waiting on them end. The
// limit is watched from a timer, which fires in whatever loop is turning: a dialog's loop nests in this one and
// would otherwise keep it from ever looking at the clock. A run that cannot end even so stops the process with the
// message, rather than hang until the test driver's own time-out.
bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::string& what);

}  // namespace korvo::plugin::ui::fake
