#pragma once

#include "ui/ui_agent.h"

#include <memory>

namespace korvo::plugin::ui {

class AuthHandle;
class PinDialog;

// Asks the user for the handle's secret in the PIN dialog on the main thread and blocks until the prompt is over.
// A PIN remembered in the session's cache is tried first, without any window and without waiting for another
// request's dialog; the window waits for the request's dialog turn, and opens over the request's own dialog when it
// shows one (the PIN its signature asks for). Returns the handle's status (0 when logged in). Throws CryptoException
// 30052 when the secret is locked, 30053 when the back end refused it, ApplicationException 20003 when the user
// cancelled, and any error the back end raised, unchanged.
int login(const std::shared_ptr<AuthHandle>& handle);

namespace qt {

// The agent of the PIN prompt.
using PinAgent = UiAgent<PinDialog, std::shared_ptr<AuthHandle>>;

template <>
StepResult UiAgent<PinDialog, std::shared_ptr<AuthHandle>>::runDialog();

// A remembered PIN answers without a window.
template <>
bool UiAgent<PinDialog, std::shared_ptr<AuthHandle>>::answersWithoutWindow() const;

}  // namespace qt
}  // namespace korvo::plugin::ui
