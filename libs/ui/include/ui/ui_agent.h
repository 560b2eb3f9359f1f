#pragma once

#include "error_record/exception.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <exception>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace korvo::plugin::ui::qt {

// Runs one dialog step on the main thread for another thread: the caller posts the agent event and blocks on the
// semaphore until the main thread has left a result or an error. Each dialog supplies its handling of the agent
// event as a specialisation of event(); that handling catches every error (nothing is thrown through Qt's event
// loop) and releases the one permit last, once the main thread no longer touches the agent.
template <class Dialog, class... Params>
class UiAgent : public QObject {
public:
    // The agent event, in Qt's user range.
    static constexpr QEvent::Type eventType = static_cast<QEvent::Type>(1000);

    explicit UiAgent(Params... params) : params_(std::move(params)...) {}
    // Releases one more permit, so that nobody can stay blocked on a destroyed agent.
    ~UiAgent() override { semaphore_.release(); }
    UiAgent(const UiAgent&) = delete;
    UiAgent& operator=(const UiAgent&) = delete;

    // The agent event on the main thread; every other event is left alone (false).
    bool event(QEvent* e) override;

    // Runs the dialog step on the main thread and waits for it; rethrows its error, else returns its result.
    // On the main thread itself the event is delivered at once, since a posted one could never arrive.
    QString exec() {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            KORVO_THROW(std::logic_error("ui: no application object to run a dialog on"));
        }
        if (QThread::currentThread() == application->thread()) {
            QEvent agentEvent(eventType);
            QCoreApplication::sendEvent(this, &agentEvent);
        } else {
            moveToThread(application->thread());
            QCoreApplication::postEvent(this, new QEvent(eventType), Qt::NormalEventPriority);
        }
        semaphore_.acquire();
        if (error_) {
            std::rethrow_exception(error_);
        }
        return result_;
    }

protected:
    std::tuple<Params...> params_;
    // Set by the main thread when the dialog step ends in an error.
    std::exception_ptr error_;
    // Released once by the main thread when the dialog step is over.
    QSemaphore semaphore_{0};
    // The dialog step's outcome as text.
    QString result_;
};

}  // namespace korvo::plugin::ui::qt
