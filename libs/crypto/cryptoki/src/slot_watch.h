#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace korvo::plugin::cryptoki {

class Token;

namespace internal {

// The stop request of one slot-event watch; it also wakes the watch from its pause between passes.
class WatchStop {
public:
    // Waits the pause; false when a stop was asked for, before or during it.
    bool pause(std::chrono::milliseconds length);
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopped_ = false;
};

// The slot-event watch of one token module, until it is asked to stop: polls the library without blocking and, on
// an event, empties the caches of the token and of every token module of its session. Passes follow one another after a
// short pause (at once after an event), and a failure that repeats the previous pass's is not logged again.
void detectConnection(const Token* token, const std::string& name, WatchStop& stop);

}  // namespace internal
}  // namespace korvo::plugin::cryptoki
