#include "ui/login.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "ui/auth_handle.h"
#include "ui/pin_dialog.h"
#include "ui/request_window.h"

namespace korvo::plugin::ui {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The error of a rejected prompt: the back end's own error, a locked or refused secret, else a cancel.
[[noreturn]] void throwRejection(const PinDialog& dialog, const AuthHandle& handle) {
    if (dialog.error()) {
        std::rethrow_exception(dialog.error());
    }
    if (handle.isLocked()) {
        KORVO_THROW(CryptoException(CryptoErrors::PasswordAttemptsExceeded));
    }
    if (handle.isAuthRejected()) {
        KORVO_THROW(CryptoException(CryptoErrors::AccessDenied));
    }
    KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
}

}  // namespace

int login(const std::shared_ptr<AuthHandle>& handle) {
    if (!handle) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError));
    }
    qt::PinAgent agent(handle);
    return agent.exec().toInt(nullptr, 10);
}

namespace qt {

template <>
bool UiAgent<PinDialog, std::shared_ptr<AuthHandle>>::answersWithoutWindow() const {
    return true;
}

template <>
bool UiAgent<PinDialog, std::shared_ptr<AuthHandle>>::event(QEvent* e) {
    if (e->type() != eventType) {
        return false;
    }
    bool handled = true;
    try {
        const std::shared_ptr<AuthHandle>& handle = std::get<0>(params_);
        if (handle->isLocked()) {
            KORVO_THROW(CryptoException(CryptoErrors::PasswordAttemptsExceeded));
        }
        // Over the request's own dialog when it shows one; a window of its own otherwise.
        PinDialog dialog(requestWindow(client_.request), handle);
        if (dialog.login() == 0) {
            result_ = QStringLiteral("0");
        } else if (!direct_ && !inTurn_) {
            // The remembered PIN did not do: the window waits for the request's turn.
            needsTurn_ = true;
        } else {
            bool answered = false;
            connect(&dialog, &QDialog::finished, this, [this, &dialog, &handle, &handled, &answered](int code) {
                answered = true;
                try {
                    if (code == 0) {
                        handled = false;
                        throwRejection(dialog, *handle);
                    }
                } catch (...) {
                    error_ = std::current_exception();
                }
                try {
                    result_ = QString::number(dialog.login());
                } catch (...) {
                    if (!error_) {
                        error_ = std::current_exception();
                    }
                }
            });
            // A client that goes meanwhile closes it as rejected.
            track(&dialog);
            dialog.exec();
            // Leaving the application's loops ends the dialog without an answer: that is no login.
            if (!answered) {
                handled = false;
                throwRejection(dialog, *handle);
            }
        }
    } catch (...) {
        error_ = std::current_exception();
        handled = false;
    }
    // Last: the caller may destroy the agent as soon as it holds the permit.
    semaphore_.release();
    return handled;
}

}  // namespace qt
}  // namespace korvo::plugin::ui
