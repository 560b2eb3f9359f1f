#pragma once

#include "process/dialog_turn.h"
#include "process/exception.h"
#include "process/request_client.h"
#include "shared/platform.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <boost/log/trivial.hpp>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace korvo::plugin::ui {

// The client on that socket (-1: none) has gone, or said goodbye: nobody waits for the answer any more.
inline bool clientGone(int client) {
    return client >= 0 && platform::clientGone(client);
}

// The client of the request the calling thread serves has gone.
inline bool requestClientGone() {
    return clientGone(process::requestClient());
}

}  // namespace korvo::plugin::ui

namespace korvo::plugin::ui::qt {

// What one run of a dialog step came to: an answer (its text), an error, or the need to wait for the request's dialog
// turn because the step would show a window.
struct StepResult {
    enum class Kind { answered, failed, needsTurn };

    static StepResult answered(QString text = QString()) { return {Kind::answered, std::move(text), nullptr}; }
    static StepResult failed(std::exception_ptr error) { return {Kind::failed, QString(), std::move(error)}; }
    static StepResult needsTurn() { return {Kind::needsTurn, QString(), nullptr}; }

    Kind kind = Kind::answered;
    QString text;
    std::exception_ptr error;
};

// Runs one dialog step on the main thread for another thread: the caller takes the request's dialog turn (one dialog
// at a time in the process, process::DialogTurn), posts the agent event and blocks on the semaphore until the main
// thread has left the step's result. Each dialog supplies its step as a specialisation of runDialog(), which returns
// the step's result; event() turns what it throws into the step's error (nothing is thrown through Qt's event loop)
// and releases one permit last, once the main thread no longer touches the agent. A step that may answer without a
// window (answersWithoutWindow()) first runs once without the turn and answers StepResult::needsTurn() when it must
// show one.
//
// While it waits, for its turn or for the step, the caller watches the client of the request it serves
// (process::currentRequest()): once that has gone, it leaves the queue, or asks the main thread to cancel the step
// (cancelStep(): the dialog closes as rejected), so that no dialog is left for nobody, holding the caller's thread.
template <class Dialog, class... Params>
class UiAgent : public QObject {
public:
    // The agent event, in Qt's user range.
    static constexpr QEvent::Type eventType = static_cast<QEvent::Type>(1000);
    // The event that cancels the step, sent to the agent's canceller.
    static constexpr QEvent::Type cancelEventType = static_cast<QEvent::Type>(1001);

    explicit UiAgent(Params... params)
        : params_(std::move(params)...), client_(process::currentRequest()), canceller_(new Canceller(this)) {}
    // Releases one more permit, so that nobody can stay blocked on a destroyed agent.
    ~UiAgent() override { semaphore_.release(); }
    UiAgent(const UiAgent&) = delete;
    UiAgent& operator=(const UiAgent&) = delete;

    // The agent event on the main thread: runs the dialog step, keeps its result and releases one permit. True unless
    // the step failed; every other event is left alone (false).
    bool event(QEvent* e) override {
        if (e->type() != eventType) {
            return false;
        }
        StepResult step;
        try {
            step = runDialog();
        } catch (...) {
            step = StepResult::failed(std::current_exception());
        }
        const bool handled = step.kind != StepResult::Kind::failed;
        step_ = std::move(step);
        // Last: the caller may destroy the agent as soon as it holds the permit.
        semaphore_.release();
        return handled;
    }

    // Runs the dialog step on the main thread and waits for it; rethrows its error, else returns its result.
    // On the main thread itself the event is delivered at once, since a posted one could never arrive.
    QString exec() {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            KORVO_THROW(std::logic_error("ui: no application object to run a dialog on"));
        }
        if (requestClientGone()) {
            // No dialog, and no remembered PIN tried either.
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
        }
        if (QThread::currentThread() == application->thread()) {
            mayShowWindow_ = true;
            QEvent agentEvent(eventType);
            QCoreApplication::sendEvent(this, &agentEvent);
            semaphore_.acquire();
        } else {
            moveToThread(application->thread());
            // A step that can answer without a window (a remembered PIN that logs in) never waits for another
            // request's dialog.
            if (answersWithoutWindow()) {
                runStep();
            }
            if (!answersWithoutWindow() || step_.kind == StepResult::Kind::needsTurn) {
                runStepInTurn();
            }
        }
        if (step_.error) {
            std::rethrow_exception(step_.error);
        }
        return step_.text;
    }

protected:
    // Main thread: the dialog's own step, a specialisation per dialog. Its result, or StepResult::needsTurn() when it
    // would show a window while mayShowWindow() is false; what it throws is the step's error.
    StepResult runDialog();

    // Whether the step may answer without any window, so that it first runs without the dialog turn. By default a
    // step shows its window and waits for its turn at once.
    bool answersWithoutWindow() const { return false; }

    // Main thread: the step may show its window now; it holds the request's dialog turn, or runs on the main thread's
    // own call.
    bool mayShowWindow() const { return mayShowWindow_; }
    // Main thread: the step has been cancelled before it began.
    bool cancelled() const { return cancelled_; }

    // Main thread: the dialog the step runs now, which a cancel closes.
    void track(QObject* dialog) { dialog_ = dialog; }

    // Main thread: cancels the step for a client that has gone. By default the tracked dialog, if it is still open,
    // is rejected; a dialog whose step works otherwise specialises this.
    void cancelStep() {
        cancelled_ = true;
        if (dialog_) {
            QMetaObject::invokeMethod(dialog_, "reject", Qt::DirectConnection);
        }
    }

    // The user's cancel, 20003, as the step's error.
    static std::exception_ptr cancelledError() {
        try {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
        } catch (...) {
            return std::current_exception();
        }
    }

    std::tuple<Params...> params_;
    // The request the calling thread serves: the dialog's turn is its, and so is the window a prompt opens over.
    process::RequestClient client_;
    // Released once by the main thread when each run of the dialog step is over, after it has left step_.
    QSemaphore semaphore_{0};
    StepResult step_;

private:
    // Set by the caller before the agent event is posted or sent.
    bool mayShowWindow_ = false;
    // Main thread: the step has been cancelled, and the dialog it tracks.
    bool cancelled_ = false;
    QPointer<QObject> dialog_;

    // Receives the cancel event beside the agent (a child, so it lives on the main thread too); the agent's own
    // event() is the dialog's.
    class Canceller : public QObject {
    public:
        explicit Canceller(UiAgent* agent) : QObject(agent), agent_(agent) {}
        bool event(QEvent* e) override {
            if (e->type() != cancelEventType) {
                return QObject::event(e);
            }
            agent_->cancelStep();
            // Last: the caller may destroy the agent as soon as it holds this permit too.
            agent_->cancelHandled_.release();
            return true;
        }

    private:
        UiAgent* agent_;
    };

    void runStep() {
        QCoreApplication::postEvent(this, new QEvent(eventType), Qt::NormalEventPriority);
        waitForStep(client_.socket);
    }

    // Waits for the request's dialog turn (giving up the thread's token turns meanwhile), runs the step in it and
    // gives it back. A client gone meanwhile leaves the queue: no window, nothing tried.
    void runStepInTurn() {
        const int client = client_.socket;
        BOOST_LOG_TRIVIAL(info) << "ui: the dialog of request " << client_.request << " asks for its turn";
        const process::DialogTurn turn([client] { return clientGone(client); },
                                       std::chrono::milliseconds(clientPollMs));
        if (!turn.held() || cancelled_ || clientGone(client)) {
            step_ = StepResult::failed(cancelledError());
            return;
        }
        mayShowWindow_ = true;
        step_ = StepResult();
        runStep();
    }

    // Waits for the step's permit, looking at the request's client now and then. Once the client has gone the step
    // is cancelled, and the canceller's permit is waited for too: the agent must outlive the cancel's handling.
    void waitForStep(int client) {
        if (client < 0) {
            semaphore_.acquire();
            return;
        }
        bool cancelling = false;
        while (!semaphore_.tryAcquire(1, clientPollMs)) {
            if (!cancelling && clientGone(client)) {
                cancelling = true;
                // After the agent event, which was posted first: the step to cancel has begun by then.
                QCoreApplication::postEvent(canceller_, new QEvent(cancelEventType), Qt::NormalEventPriority);
            }
        }
        if (cancelling) {
            cancelHandled_.acquire();
        }
    }

    // How often a waiting caller looks at its client.
    static constexpr int clientPollMs = 100;

    Canceller* canceller_;
    QSemaphore cancelHandled_{0};
};

}  // namespace korvo::plugin::ui::qt
