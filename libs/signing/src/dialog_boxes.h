#pragma once

#include "signing/dialog_edition.h"
#include "signing/signing_params.h"

#include <QString>

#include <exception>

class QWidget;

// The signing dialog's message boxes, modal over the dialog and titled as it is.
namespace korvo::plugin::ui::internal {

// Asks whether to stop signing the files; true for "Yes".
bool confirmCancel(QWidget* dialog, const DialogEdition& edition);
// What a token lacks after a failed signature, as the token error box says it: its certificate, or the key of it;
// empty for any other error.
QString tokenErrorReason(const std::exception_ptr& error);
// Names the token that lacks `reason` and asks for another one.
void showTokenError(QWidget* dialog, const DialogEdition& edition, const SigningToken& token, const QString& reason);

}  // namespace korvo::plugin::ui::internal
