#pragma once

#include "signing/signing_params.h"
#include "signing/visualization_dialog.h"
#include "ui/ui_agent.h"

namespace korvo::plugin::ui {

// Shows the signing dialog of the configured edition on the main thread and blocks the calling thread until it has
// finished. On a normal return the dialog was accepted and the request message holds the result text, or the error
// fields of a failed signature. Throws ApplicationException 20003 when the user cancelled, 20022 when a document
// could not be prepared (its error is in the message too), and any error of building the dialog unchanged.
void sign(const SigningParams& params);

namespace qt {

using SignAgent = UiAgent<VisualizationDialog, SigningParams>;

template <>
bool UiAgent<VisualizationDialog, SigningParams>::event(QEvent* e);

}  // namespace qt
}  // namespace korvo::plugin::ui
