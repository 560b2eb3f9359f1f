#include "signing/sign_agent.h"

#include "error_record/exception.h"

namespace korvo::plugin::ui {

void sign(const SigningParams& params) {
    qt::SignAgent agent(params);
    agent.exec();
}

namespace qt {

template <>
bool UiAgent<VisualizationDialog, SigningParams>::event(QEvent* e) {
    if (e->type() != eventType) {
        return false;
    }
    bool accepted = false;
    try {
        int code = 0;
        {
            const std::unique_ptr<VisualizationDialog> dialog = createVisualizationDialog(std::get<0>(params_));
            // The outcome is judged after the dialog's loop has ended: nothing is thrown through Qt's event loop.
            code = dialog->exec();
        }
        if (code == 1) {
            accepted = true;
        } else if (code == 0) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
        } else {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::invalidDataFormat));
        }
    } catch (...) {
        error_ = std::current_exception();
    }
    // Last: the caller may destroy the agent as soon as it holds the permit.
    semaphore_.release();
    return accepted;
}

}  // namespace qt
}  // namespace korvo::plugin::ui
