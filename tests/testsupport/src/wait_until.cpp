#include "testsupport/wait_until.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>
#include <thread>

namespace korvo::plugin::testsupport {
namespace {

constexpr int pauseMs = 20;

void pause() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || application->thread() != QThread::currentThread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        return;
    }
    // Objects deleted later go only when their loop serves deferred deletes, which a nested loop does not.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A loop of its own waits for events as they come; a timed processEvents returns at once when there are none.
    QEventLoop loop;
    QTimer::singleShot(pauseMs, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        pause();
    }
    return true;
}

bool waitForPendingEvents(std::chrono::milliseconds deadline) {
    QCoreApplication* application = QCoreApplication::instance();
    // Shared: after a deadline the sentinels still come back, when this frame has gone.
    const auto posted = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        application, [posted] { *posted = true; }, Qt::QueuedConnection);
    if (!waitUntil([&posted] { return *posted; }, deadline)) {
        return false;
    }
    const auto timed = std::make_shared<bool>(false);
    QTimer::singleShot(0, application, [timed] { *timed = true; });
    return waitUntil([&timed] { return *timed; }, deadline);
}

}  // namespace korvo::plugin::testsupport
