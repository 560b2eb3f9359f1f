#include "signal_end.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace korvo::plugin::logger {
namespace {

// Faults and aborts: the process cannot go on, so the log is written out in the handler.
constexpr int faultSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGQUIT};
// Requests to stop, which the event loop answers.
constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// A handler or an event loop that cannot finish writing (a lock that is never given back, a console nobody reads)
// is cut short after this long.
constexpr unsigned hardEndSeconds = 3;

// The handling a signal had before ours, for the signals whose handling was replaced.
struct sigaction previousActions[NSIG];
bool replaced[NSIG];
void (*handlerFlush)() noexcept = nullptr;
void (*loopFlush)() = nullptr;
volatile std::sig_atomic_t endingSignal = 0;
// From the handlers of requests to stop to the event loop: read end, write end.
int stopPipe[2] = {-1, -1};

// Ends the process as the signal does when nothing handles it, on whichever thread this runs.
[[noreturn]] void endBy(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void onAlarm(int) {
    endBy(endingSignal);
}

// Whatever the handler or the event loop still waits for, the process ends within the hard end's time.
void armHardEnd(int signal) {
    endingSignal = signal;
    struct sigaction action {};
    action.sa_handler = &onAlarm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(hardEndSeconds);
}

// Writes out the waiting lines, then ends the process as it would have ended without this handler.
void onFault(int signal, siginfo_t* info, void*) {
    armHardEnd(signal);
    handlerFlush();
    // What comes next is the former handling's (a sanitizer's report, a core dump), not ours to cut short.
    ::alarm(0);
    ::sigaction(signal, &previousActions[signal], nullptr);
    // A fault comes back when the faulting instruction runs again; a sent signal is sent again.
    if (info == nullptr || info->si_code <= 0) {
        ::raise(signal);
    }
}

void onStopRequest(int signal, siginfo_t*, void*) {
    const int error = errno;
    armHardEnd(signal);
    const auto number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request.
    while (::write(stopPipe[1], &number, 1) < 0 && errno == EINTR) {
    }
    errno = error;
}

void handleSignal(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    // A second such signal while the first is handled ends the process at once.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    // A signal the process ignores stays ignored.
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
        previousActions[signal] = previous;
        replaced[signal] = ::sigaction(signal, &action, nullptr) == 0;
    }
}

void restoreStopSignals() {
    for (const int signal : stopSignals) {
        if (replaced[signal]) {
            ::sigaction(signal, &previousActions[signal], nullptr);
            replaced[signal] = false;
        }
    }
}

bool openStopPipe() {
    if (stopPipe[0] >= 0) {
        // A request that no event loop took (its application went first) is no request to this one.
        unsigned char stale[64];
        while (::read(stopPipe[0], stale, sizeof stale) > 0) {
        }
        return true;
    }
    if (::pipe(stopPipe) != 0) {
        return false;
    }
    for (const int end : stopPipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void stopOnTheLoop() {
    unsigned char number = 0;
    if (::read(stopPipe[0], &number, 1) != 1) {
        return;
    }
    loopFlush();
    endBy(number);
}

// Requests to stop reach the application's event loop, as long as the application lives.
void passStopRequestsToTheLoop() {
    static QPointer<QSocketNotifier> notifier;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || notifier || !openStopPipe()) {
        return;
    }
    notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, [] { stopOnTheLoop(); });
    QObject::connect(notifier, &QObject::destroyed, [] { restoreStopSignals(); });
    for (const int signal : stopSignals) {
        handleSignal(signal, &onStopRequest);
    }
}

}  // namespace

void endOnSignals(void (*flushInHandler)() noexcept, void (*flush)()) {
    static std::atomic<bool> faultsHandled{false};
    if (!faultsHandled.exchange(true)) {
        handlerFlush = flushInHandler;
        loopFlush = flush;
        for (const int signal : faultSignals) {
            handleSignal(signal, &onFault);
        }
    }
    passStopRequestsToTheLoop();
}

}  // namespace korvo::plugin::logger
