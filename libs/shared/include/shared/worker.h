#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/function.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvo::plugin {

// The outcome of a job returning T; empty until the job has returned.
template <typename T>
struct ResultHolder {
    std::optional<T> value;
    bool has() const { return value.has_value(); }
};

template <>
struct ResultHolder<void> {
    bool done = false;
    bool has() const { return done; }
};

// Runs a job into a holder and hands a held result to a handler; specialised for jobs without a result.
template <typename T>
struct Functions {
    using ResultHandler = boost::function<void(T const&)>;

    static void call(const boost::function<T()>& body, ResultHolder<T>& holder) { holder.value.emplace(body()); }
    static void deliver(const ResultHandler& handler, const ResultHolder<T>& holder) { handler(*holder.value); }
};

template <>
struct Functions<void> {
    using ResultHandler = boost::function<void()>;

    static void call(const boost::function<void()>& body, ResultHolder<void>& holder) {
        body();
        holder.done = true;
    }
    static void deliver(const ResultHandler& handler, const ResultHolder<void>&) { handler(); }
};

// One job on Qt's global thread pool whose outcome is handed to handlers on the thread of a context object.
// The worker lives on the context's thread and deletes itself there once the job is over, whether or not the
// context still exists; a handler is called only while the context is alive. Create it with new, set the
// handlers, call start() once and keep no pointer to it.
template <typename T>
class Worker : public QObject {
public:
    using Body = boost::function<T()>;
    using ResultHandler = typename Functions<T>::ResultHandler;
    using ErrorHandler = boost::function<void(std::exception_ptr const&)>;
    using FinallyHandler = boost::function<void()>;

    Worker(QObject* context, Body body) : context_(context), watcher_(this), body_(std::move(body)) {
        // The finish step must run even when the context is gone, so the worker itself receives it on the
        // context's thread; watcher_ is a child and moves along.
        if (context != nullptr && context->thread() != thread()) {
            moveToThread(context->thread());
        }
        QObject::connect(
            &watcher_, &QFutureWatcherBase::finished, this, [this] { finish(); }, Qt::QueuedConnection);
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void addResultHandler(ResultHandler handler) { resultHandlers_.push_back(std::move(handler)); }
    void setErrorHandler(ErrorHandler handler) { errorHandler_ = std::move(handler); }
    void setFinallyHandler(FinallyHandler handler) { finallyHandler_ = std::move(handler); }

    // Submits the job; later calls do nothing.
    void start() {
        if (started_) {
            return;
        }
        started_ = true;
        QFuture<void> future = QtConcurrent::run(QThreadPool::globalInstance(), [this] { run(); });
        // The watcher is set up on its own thread.
        QMetaObject::invokeMethod(
            this, [this, future] { watcher_.setFuture(future); }, Qt::AutoConnection);
    }

    // The pool-thread side: runs the job and keeps its result or exception.
    void run() {
        try {
            Functions<T>::call(body_, result_);
        } catch (...) {
            error_ = std::current_exception();
        }
    }

private:
    void finish() {
        // Handler exceptions are not caught here, but the worker goes in every case.
        struct DeleteLater {
            QObject* self;
            ~DeleteLater() { self->deleteLater(); }
        } cleanup{this};
        if (!error_ && !result_.has()) {
            // No pool to run on: the job was cancelled without running.
            error_ = std::make_exception_ptr(std::runtime_error("worker: the job did not run"));
        }
        if (error_) {
            if (errorHandler_ && context_) {
                errorHandler_(error_);
            }
        } else {
            for (const auto& handler : resultHandlers_) {
                // A handler may destroy the context; the later ones then must not run.
                if (!context_) {
                    break;
                }
                if (handler) {
                    Functions<T>::deliver(handler, result_);
                }
            }
        }
        if (finallyHandler_ && context_) {
            finallyHandler_();
        }
    }

    QPointer<QObject> context_;
    QFutureWatcher<void> watcher_;
    Body body_;
    std::vector<ResultHandler> resultHandlers_;
    ErrorHandler errorHandler_;
    FinallyHandler finallyHandler_;
    std::exception_ptr error_;
    ResultHolder<T> result_;
    bool started_ = false;
};

}  // namespace korvo::plugin
