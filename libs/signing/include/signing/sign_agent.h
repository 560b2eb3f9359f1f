#pragma once

#include "signing/signing_params.h"
#include "signing/visualization_dialog.h"
#include "ui/ui_agent.h"

namespace korvo::plugin::ui {

// Shows the signing dialog of the configured edition on the main thread and blocks the calling thread until it has
// finished. On a normal return the dialog was accepted and the request message holds the result text, or the error
// fields of a failed signature. Throws ApplicationException 20003 when the user cancelled or the request's client has
// gone, 20022 when a document could not be prepared (its error is in the message too) or the request holds more
// than maxDialogDocuments documents (no dialog then), and any error of building the dialog unchanged. The dialog
// waits for the request's dialog turn, behind every other request's dialog (signing dialogs and prompts alike): each
// caller returns as soon as its own dialog has finished.
void sign(const SigningParams& params);

namespace qt {

using SignAgent = UiAgent<VisualizationDialog, SigningParams>;

template <>
StepResult UiAgent<VisualizationDialog, SigningParams>::runDialog();

// A shown dialog ends as cancelled once its jobs are over; one not shown yet never shows.
template <>
void UiAgent<VisualizationDialog, SigningParams>::cancelStep();

}  // namespace qt
}  // namespace korvo::plugin::ui
