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
StepResult UiAgent<PinDialog, std::shared_ptr<AuthHandle>>::runDialog() {
    const std::shared_ptr<AuthHandle>& handle = std::get<0>(params_);
    if (handle->isLocked()) {
        KORVO_THROW(CryptoException(CryptoErrors::PasswordAttemptsExceeded));
    }
    // Over the request's own dialog when it shows one; a window of its own otherwise.
    PinDialog dialog(requestWindow(client_.request), handle);
    if (dialog.login() == 0) {
        return StepResult::answered(QStringLiteral("0"));
    }
    if (!mayShowWindow()) {
        // The remembered PIN did not do: the window waits for the request's turn.
        return StepResult::needsTurn();
    }
    // A client that goes meanwhile closes it as rejected.
    track(&dialog);
    // Leaving the application's loops ends the dialog without an answer: that is no login either.
    if (dialog.exec() != QDialog::Accepted) {
        throwRejection(dialog, *handle);
    }
    return StepResult::answered(QString::number(dialog.login()));
}

}  // namespace qt
}  // namespace korvo::plugin::ui
