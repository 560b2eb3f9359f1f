/*
 * Checks that a worker runs its job on another thread and reports back through the event loop of
 * its context's thread. A test creates a worker on the heap with a context object, registers
 * handlers, calls start() and turns an event loop until the worker's destroyed signal arrives. No
 * test deletes a worker itself, so that signal marks the end of the job and of its handlers. Most
 * checks then read a Calls record for which handlers ran, in what order and where. Every wait has
 * a time limit, so a worker that is never freed fails its test instead of hanging the suite.
 */
#include "shared/worker.h"
#include "process/exception.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <boost/function/function_base.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

// Workers report through the event loop, so the suite needs an application object.
class CoreApplication : public ::testing::Environment {
public:
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so all
    // three variables are static and outlive this call.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "worker_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Pool jobs are waited for before the application object goes, so none of them is still
    // running when it is destroyed.
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        app_.reset();
    }

private:
    std::unique_ptr<QCoreApplication> app_;
};

// The initialiser does the work: it registers the environment before main() starts the tests.
// GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const coreApplication =
    ::testing::AddGlobalTestEnvironment(new CoreApplication);

// Calls recorded by handlers, with the thread each one ran on.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> names;
    // threads[i] belongs to names[i]: add() appends to both under one lock.
    std::vector<QThread*> threads;

    void add(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(name);
        threads.push_back(QThread::currentThread());
    }
};

// Runs the main event loop until the object is destroyed; false on time-out.
bool waitForDeletion(QObject* object) {
    QEventLoop loop;
    bool gone = false;
    // The loop is the receiver of both the connection and the timer, so both end with it and
    // neither can reach the locals after the return. The object must still be alive here, so
    // callers may not run the event loop between start() and this call.
    QObject::connect(object, &QObject::destroyed, &loop, [&] {
        gone = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return gone;
}

// The text of whatever an exception pointer holds.
std::string describe(const std::exception_ptr& error) {
    // Rethrowing is how the type behind the pointer is recovered. Handlers are tried from top to
    // bottom, so the coded type stands before the general std::exception. The pointer must hold an
    // exception, since rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const exception::Exception& e) {
        return "coded " + std::to_string(e.code().value());
    } catch (const std::exception& e) {
        return std::string("std ") + e.what();
    } catch (int value) {
        return "int " + std::to_string(value);
    } catch (...) {
        return "unknown";
    }
}

TEST(WorkerTest, ResultHandlersRunInOrderOnContextThreadThenFinally) {
    QObject context;
    Calls calls;
    // Atomic because the job writes it on its own thread while the test reads it on this one.
    std::atomic<QThread*> bodyThread{nullptr};
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;

    auto* worker = new Worker<int>(&context, [&bodyThread, sentinel] {
        bodyThread = QThread::currentThread();
        return 42;
    });
    // From here the copy captured by the job is the only owner, so watch expires exactly when the
    // job's closure is destroyed.
    sentinel.reset();
    worker->addResultHandler([&](const int& value) { calls.add("first " + std::to_string(value)); });
    worker->addResultHandler([&](const int& value) { calls.add("second " + std::to_string(value)); });
    worker->setErrorHandler([&](const std::exception_ptr&) { calls.add("error"); });
    worker->setFinallyHandler([&] { calls.add("finally"); });
    worker->start();

    ASSERT_TRUE(waitForDeletion(worker));
    EXPECT_EQ(calls.names, (std::vector<std::string>{"first 42", "second 42", "finally"}));
    for (QThread* thread : calls.threads) {
        EXPECT_EQ(thread, QThread::currentThread());
    }
    EXPECT_NE(bodyThread.load(), nullptr);
    EXPECT_NE(bodyThread.load(), QThread::currentThread());
    // QObject emits destroyed from its base destructor, after the members of derived classes are
    // gone, so a job held as a member is already released when the wait returns.
    EXPECT_TRUE(watch.expired()) << "the job was not released with the worker";
}

TEST(WorkerTest, VoidJobCallsResultHandlersWithoutArgument) {
    QObject context;
    Calls calls;
    // With a void job there is no value to pass on, so result handlers take no argument, yet they
    // still run before the finally handler.
    auto* worker = new Worker<void>(&context, [] {});
    worker->addResultHandler([&] { calls.add("result"); });
    worker->setFinallyHandler([&] { calls.add("finally"); });
    worker->start();

    ASSERT_TRUE(waitForDeletion(worker));
    EXPECT_EQ(calls.names, (std::vector<std::string>{"result", "finally"}));
}

TEST(WorkerTest, ThrownErrorsReachErrorHandlerAndNoResultHandler) {
    struct Case {
        const char* name;
        // One type holds all the lambdas and also the empty job. The lambdas spell out "-> int"
        // because a body that only throws would otherwise be deduced as returning void.
        boost::function<int()> body;
        std::string expected;
    };
    // Each expected text is what describe() makes of the error: out_of_range("index") becomes "std
    // index" and the thrown 7 becomes "int 7". The empty job throws only when it is called, so its
    // error takes the same path as one thrown by a job's own code.
    const std::vector<Case> cases = {
        {"coded error",
         []() -> int { KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::dataNotFound)); },
         "coded 20006"},
        {"standard error", []() -> int { throw std::out_of_range("index"); }, "std index"},
        {"foreign type", []() -> int { throw 7; }, "int 7"},
        {"empty job", boost::function<int()>(), "std call to empty boost::function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject context;
        Calls calls;
        auto* worker = new Worker<int>(&context, c.body);
        worker->addResultHandler([&](const int&) { calls.add("result"); });
        worker->setErrorHandler([&](const std::exception_ptr& error) { calls.add("error: " + describe(error)); });
        worker->setFinallyHandler([&] { calls.add("finally"); });
        worker->start();

        ASSERT_TRUE(waitForDeletion(worker));
        // The exact list also proves that the result handler stayed silent. For the foreign type
        // it reads "error: int 7", "finally".
        EXPECT_EQ(calls.names, (std::vector<std::string>{"error: " + c.expected, "finally"}));
        for (QThread* thread : calls.threads) {
            EXPECT_EQ(thread, QThread::currentThread());
        }
    }
}

TEST(WorkerTest, ErrorWithoutErrorHandlerRunsOnlyFinally) {
    QObject context;
    Calls calls;
    // With nobody to receive it the error is dropped: it neither escapes from the event loop nor
    // turns into a result, and the finally handler still runs.
    auto* worker = new Worker<int>(&context, []() -> int { throw std::runtime_error("lost"); });
    worker->addResultHandler([&](const int&) { calls.add("result"); });
    worker->setFinallyHandler([&] { calls.add("finally"); });
    worker->start();

    ASSERT_TRUE(waitForDeletion(worker));
    EXPECT_EQ(calls.names, std::vector<std::string>{"finally"});
}

// A context destroyed while its job runs: no handler may touch it, and the worker and its job still go.
// Handlers use the dead context, so a wrong call shows as a use-after-free under AddressSanitizer.
TEST(WorkerTest, ContextDestroyedWhileJobRunsCallsNoHandlerAndFreesWorker) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing job" : "returning job");
        auto* context = new QObject;
        // The name gives the handlers something to read from the context, so a wrong call really
        // touches the freed object.
        context->setObjectName("dialog");
        Calls calls;
        // The two semaphores fix the order of events: started tells the test that the job is
        // running, and release holds the job there until the context is gone.
        QSemaphore started;
        QSemaphore release;
        auto sentinel = std::make_shared<int>(0);
        std::weak_ptr<int> watch = sentinel;

        auto* worker = new Worker<int>(context, [&, fails, sentinel] {
            started.release();
            release.acquire();
            if (fails) {
                throw std::runtime_error("late");
            }
            return 1;
        });
        sentinel.reset();
        worker->addResultHandler(
            [&, context](const int&) { calls.add("result " + context->objectName().toStdString()); });
        worker->setErrorHandler(
            [&, context](const std::exception_ptr&) { calls.add("error " + context->objectName().toStdString()); });
        worker->setFinallyHandler([&, context] { calls.add("finally " + context->objectName().toStdString()); });
        worker->start();

        // Deleting the context before this point could hit a job that has not begun, which is a
        // different case from the one tested.
        ASSERT_TRUE(started.tryAcquire(1, 10000));
        delete context;
        // Released only after the delete, so the value or the error always comes about when the
        // context is already dead.
        release.release();

        // The wait connects to the worker only now, so the worker must survive the deletion of its
        // context and go later, through the event loop.
        ASSERT_TRUE(waitForDeletion(worker)) << "the worker outlived its context";
        EXPECT_TRUE(calls.names.empty());
        EXPECT_TRUE(watch.expired());
    }
}

// Here the context dies in the middle of delivery, not before it. One check ahead of the first
// handler would not be enough: the context has to be looked at again before the second result
// handler and before the finally handler.
TEST(WorkerTest, ContextDestroyedByResultHandlerStopsLaterHandlers) {
    auto* context = new QObject;
    Calls calls;
    auto* worker = new Worker<int>(context, [] { return 5; });
    worker->addResultHandler([&, context](const int&) {
        calls.add("first");
        delete context;
    });
    worker->addResultHandler([&](const int&) { calls.add("second"); });
    worker->setFinallyHandler([&] { calls.add("finally"); });
    worker->start();

    ASSERT_TRUE(waitForDeletion(worker));
    EXPECT_EQ(calls.names, std::vector<std::string>{"first"});
}

TEST(WorkerTest, HandlersRunOnThreadOfContextLivingElsewhere) {
    QThread thread;
    // The default QThread::run() starts an event loop, which the context needs in order to receive
    // calls on that thread.
    thread.start();
    auto* context = new QObject;
    // An object with a parent cannot be moved, so the context is created without one.
    context->moveToThread(&thread);
    Calls calls;

    auto* worker = new Worker<std::string>(context, [] { return std::string("text"); });
    worker->addResultHandler([&](const std::string& value) { calls.add(value); });
    worker->setFinallyHandler([&] { calls.add("finally"); });
    QEventLoop receiver;
    // The worker goes on the context's thread; the loop here hears of it through a queued call.
    bool gone = false;
    // Connected before start(), unlike in the other tests: this worker is destroyed on another
    // thread and could be gone before a later connect. As the receiver lives here, the lambda runs
    // on this thread and gone needs no lock.
    QObject::connect(worker, &QObject::destroyed, &receiver, [&] {
        gone = true;
        receiver.quit();
    });
    worker->start();
    QTimer::singleShot(10000, &receiver, &QEventLoop::quit);
    receiver.exec();

    EXPECT_TRUE(gone);
    // The context is deleted on the thread it lives in, and the blocking call returns only when
    // that is done. The thread's loop must still be running, so this comes before quit().
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    thread.quit();
    // A QThread must have finished before its destructor runs. The wait also means nobody can
    // still be writing to calls when it is read below.
    thread.wait();
    // A fatal check, because the two lines after it index threads[0] and threads[1].
    ASSERT_EQ(calls.names, (std::vector<std::string>{"text", "finally"}));
    EXPECT_EQ(calls.threads[0], &thread);
    EXPECT_EQ(calls.threads[1], &thread);
}

TEST(WorkerTest, ManyJobsAtOnceEachDeliverTheirOwnResult) {
    constexpr int count = 24;
    QObject context;
    std::vector<int> results;
    int finished = 0;
    QEventLoop loop;
    // Job i returns i copies of i, so a result delivered to the wrong handler shows by its size.
    // Job 0 returns an empty vector, which still counts as a result.
    for (int i = 0; i < count; ++i) {
        auto* worker =
            new Worker<std::vector<int>>(&context, [i] { return std::vector<int>(static_cast<size_t>(i), i); });
        worker->addResultHandler([&results, i](const std::vector<int>& value) {
            EXPECT_EQ(value.size(), static_cast<size_t>(i));
            results.push_back(i);
        });
        QObject::connect(worker, &QObject::destroyed, &loop, [&] {
            // Handlers and this slot run on the test's own thread, so finished and results are
            // shared without a lock. The 24th deletion ends the loop.
            if (++finished == count) {
                loop.quit();
            }
        });
        worker->start();
    }
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();

    ASSERT_EQ(finished, count);
    // Jobs finish in no fixed order, so the list is sorted before it is compared with 0 to 23. A
    // lost or doubled delivery would still show.
    std::sort(results.begin(), results.end());
    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(results, expected);
}

}  // namespace
}  // namespace korvo::plugin
