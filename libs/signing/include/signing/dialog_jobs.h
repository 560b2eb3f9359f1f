#pragma once

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace korvo::plugin {

namespace format {
struct Message;
}  // namespace format

namespace ui {

// The signing dialog's one slot for background work (listing certificates, signing) and its closing flag, shared
// with the bodies of its jobs on pool threads. The dialog owns it; bodies keep a weak reference, so a job still
// waiting when the dialog goes ends instead of waiting on freed memory.
class DialogJobState {
public:
    // Takes the slot when no job holds it and the dialog is not closing: one atomic step, so two jobs can never both
    // take it, and once close() has returned no job can take it any more.
    bool tryBegin();
    // Gives the slot back; only its holder calls this, on the GUI thread. Runs the waiting whenIdle() call, if any.
    void end();
    // No job holds the slot.
    bool idle() const;

    // The dialog is closing: waiting and running jobs stop at their next check, and none begins any more.
    void close();
    bool closing() const;
    // Runs `then` once no job holds the slot: at once when none does, else when the holder gives it back. GUI thread
    // only; a later call replaces an earlier one that has not run yet.
    void whenIdle(std::function<void()> then);

    // How often a waiting job checks that its dialog still exists: one that goes without closing wakes nobody.
    static constexpr std::chrono::milliseconds goneCheck{100};

    // Takes the slot, woken at once when it is given back; false, without the slot, once the dialog closes or is
    // gone.
    static bool waitToBegin(const std::weak_ptr<DialogJobState>& state, std::chrono::milliseconds recheck = goneCheck);
    // True once the dialog closes or is gone.
    static bool closing(const std::weak_ptr<DialogJobState>& state);

private:
    // Wakes the jobs waiting for the slot.
    void notify();

    static constexpr int busy = 1;
    static constexpr int closed = 2;

    // The slot and the closing flag in one word, so that taking the slot and closing exclude each other.
    std::atomic<int> state_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> whenIdle_;
};

namespace internal {

// Writes the error of a job into the request message as the reply's "code", "errorMessage" and "error", all three
// taken from that exception itself (never from the process-wide last error, which another request may have
// overwritten). A system error keeps its code; any other error becomes 20001 with its text attached. Logs the
// error as "signature: ...".
void createErrorMessage(const std::exception_ptr& error, const boost::shared_ptr<format::Message>& message);

}  // namespace internal

}  // namespace ui
}  // namespace korvo::plugin
