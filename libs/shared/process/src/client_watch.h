#pragma once

#include <functional>
#include <mutex>

namespace korvo::plugin::process {

// Asks a waiter's watch whether its client has gone, with the waiters' lock released meanwhile: a watch may take its
// time. A watch that fails cannot tell that anybody still waits, so it counts as gone.
inline bool clientGone(std::unique_lock<std::mutex>& lock, const std::function<bool()>& gone) {
    lock.unlock();
    bool leave = true;
    try {
        leave = gone();
    } catch (...) {
    }
    lock.lock();
    return leave;
}

}  // namespace korvo::plugin::process
