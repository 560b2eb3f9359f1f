/*
 * Lets a dialog run one background job at a time and close while others wait, and turns exceptions
 * into reply messages. Busy and closed are two flags in one atomic: tryBegin and end set and clear
 * the first, and close sets the second for good. Jobs queue in waitToBegin, which end and close
 * wake. An action left with whenIdle runs when the current job ends.
 */
#include "signing/dialog_jobs.h"

#include "process/exception.h"
#include "shared/message.h"

#include <boost/log/trivial.hpp>

#include <string>
#include <utility>

namespace korvo::plugin::ui {

// Succeeds only when neither flag is set, so a closed state refuses new jobs just as a busy one
// does.
bool DialogJobState::tryBegin() {
    int expected = 0;
    return state_.compare_exchange_strong(expected, busy);
}

void DialogJobState::end() {
    state_.fetch_and(~busy);
    notify();
    if (whenIdle_) {
        // Moved out and reset before the call, so the action may register a new one through
        // whenIdle without losing it. Busy is already cleared, so the action may also begin a job.
        std::function<void()> then = std::move(whenIdle_);
        whenIdle_ = nullptr;
        then();
    }
}

bool DialogJobState::idle() const {
    return (state_.load() & busy) == 0;
}

void DialogJobState::close() {
    // Only adds the flag: a running job stays busy and must still call end().
    state_.fetch_or(closed);
    notify();
}

bool DialogJobState::closing() const {
    return (state_.load() & closed) != 0;
}

void DialogJobState::notify() {
    // Taken after the change, so a waiter that saw the old state is already waiting and gets the wake-up.
    const std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

// Runs the action at once if no job is running; otherwise keeps it for end(), replacing an earlier
// one. The mutex does not cover whenIdle_, so this and end() belong on the same thread.
void DialogJobState::whenIdle(std::function<void()> then) {
    if (idle()) {
        whenIdle_ = nullptr;
        then();
    } else {
        whenIdle_ = std::move(then);
    }
}

// Blocks, so it is meant for a worker's thread. After true the caller holds the slot and owes an
// end().
bool DialogJobState::waitToBegin(const std::weak_ptr<DialogJobState>& state, std::chrono::milliseconds recheck) {
    for (;;) {
        // The strong reference lasts one round: it keeps the mutex and condition alive during the
        // wait, then lets go, so a state dropped by its owner is noticed after at most one recheck
        // interval.
        const auto held = state.lock();
        if (!held || held->closing()) {
            return false;
        }
        if (held->tryBegin()) {
            return true;
        }
        std::unique_lock<std::mutex> lock(held->mutex_);
        // Waking up is no promise of the slot, since another waiter may take it first; the loop
        // therefore goes back to tryBegin.
        held->changed_.wait_for(lock, recheck, [&held] { return held->idle() || held->closing(); });
    }
}

bool DialogJobState::closing(const std::weak_ptr<DialogJobState>& state) {
    const auto held = state.lock();
    return !held || held->closing();
}

namespace internal {

namespace {

using exception::ApplicationErrors;
using exception::ApplicationException;

// A reply's code never reads "0", which means success.
std::string replyCode(int value) {
    return std::to_string(value == 0 ? static_cast<int>(ApplicationErrors::generalError) : value);
}

// The text is null when the thrown object is not a std::exception; the reply then carries the
// general error's own text.
void fillForeign(format::Message& message, const char* text) {
    const ApplicationException general(ApplicationErrors::generalError);
    if (text != nullptr) {
        exception::setValue(general, text);
        general << exception::Message_(text);
    }
    message.code = replyCode(general.code().value());
    message.errorMessage = general.composed();
    message.error = text != nullptr ? std::string(text) : std::string(general.error());
}

}  // namespace

// The system's own exceptions are caught first so that their code and composed text reach the
// reply; other exceptions are reduced to the general error.
void createErrorMessage(const std::exception_ptr& error, const boost::shared_ptr<format::Message>& message) {
    if (!error || !message) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const exception::Exception& e) {
        BOOST_LOG_TRIVIAL(error) << "signature: " << e.what();
        message->code = replyCode(e.code().value());
        message->errorMessage = e.composed();
        message->error = e.error();
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(error) << "signature: " << e.what();
        fillForeign(*message, e.what());
    } catch (...) {
        // Nothing of this system throws such a thing; it still ends as a general error rather than in Qt's loop.
        BOOST_LOG_TRIVIAL(error) << "signature: unknown error";
        fillForeign(*message, nullptr);
    }
}

}  // namespace internal

}  // namespace korvo::plugin::ui
