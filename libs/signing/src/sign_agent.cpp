#include "signing/sign_agent.h"

#include "error_record/exception.h"
#include "error_record/request_client.h"

#include <QDialog>

#include <algorithm>
#include <deque>
#include <string>

namespace korvo::plugin::ui {

namespace {

// The signing dialogs on the main thread: whether one is shown, and the agents of the requests that came meanwhile,
// in order. A dialog opened inside another's loop would keep that one's caller waiting until it had finished too.
struct DialogTurns {
    bool showing = false;
    std::deque<qt::SignAgent*> waiting;
};

DialogTurns& turns() {
    static DialogTurns instance;
    return instance;
}

std::exception_ptr cancelled() {
    try {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

void sign(const SigningParams& params) {
    if (params.documents.size() > maxDialogDocuments) {
        const std::string text =
            "more than " + std::to_string(maxDialogDocuments) + " documents for the signing dialog";
        const exception::ApplicationException e(exception::ApplicationErrors::invalidDataFormat);
        exception::setValue(e, text);
        KORVO_THROW(e << exception::Message_(text));
    }
    SigningParams withClient = params;
    withClient.client = process::requestClient();
    qt::SignAgent agent(std::move(withClient));
    agent.exec();
}

namespace qt {

template <>
bool UiAgent<VisualizationDialog, SigningParams>::event(QEvent* e) {
    if (e->type() != eventType) {
        return false;
    }
    DialogTurns& all = turns();
    const bool next = !all.waiting.empty() && all.waiting.front() == this;
    // The main thread's own call runs at once: it could never be given its turn while it waits.
    if (!direct_ && (all.showing || (!all.waiting.empty() && !next))) {
        if (std::find(all.waiting.begin(), all.waiting.end(), this) == all.waiting.end()) {
            all.waiting.push_back(this);
        }
        return true;
    }
    if (next) {
        all.waiting.pop_front();
    }
    bool accepted = false;
    const bool nested = all.showing;
    all.showing = true;
    try {
        if (cancelled_) {
            std::rethrow_exception(cancelled());
        }
        int code = 0;
        {
            const std::unique_ptr<VisualizationDialog> dialog = createVisualizationDialog(std::get<0>(params_));
            track(dialog.get());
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
    all.showing = nested;
    SignAgent* following = !all.showing && !all.waiting.empty() ? all.waiting.front() : nullptr;
    // Last: the caller may destroy the agent as soon as it holds the permit.
    semaphore_.release();
    if (following != nullptr) {
        QCoreApplication::postEvent(following, new QEvent(eventType), Qt::NormalEventPriority);
    }
    return accepted;
}

template <>
void UiAgent<VisualizationDialog, SigningParams>::cancelStep() {
    cancelled_ = true;
    DialogTurns& all = turns();
    const auto waiting = std::find(all.waiting.begin(), all.waiting.end(), this);
    if (waiting != all.waiting.end()) {
        const bool wasNext = waiting == all.waiting.begin();
        all.waiting.erase(waiting);
        // Its turn may have been given already: the event goes to the one after it instead.
        QCoreApplication::removePostedEvents(this, eventType);
        if (wasNext && !all.showing && !all.waiting.empty()) {
            QCoreApplication::postEvent(all.waiting.front(), new QEvent(eventType), Qt::NormalEventPriority);
        }
        error_ = cancelled();
        semaphore_.release();
        return;
    }
    if (auto* dialog = qobject_cast<VisualizationDialog*>(dialog_)) {
        dialog->finish(QDialog::Rejected);
    }
}

}  // namespace qt
}  // namespace korvo::plugin::ui
