#pragma once

#include "process/exception.h"
#include "process/token_turn.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

// What the tests of the dialog queue and of the token turns share.
namespace korvo::plugin::process::turn_test {

using namespace std::chrono_literals;

// How often a waiter of the tests looks at its client, and how long a test waits for what must come.
inline constexpr auto poll = 10ms;
inline constexpr auto patience = 10s;

// Waits for the condition without a fixed sleep; false when it never held.
inline bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Whether another thread could take the token's turn now: it looks once, after a short wait. A look that has not
// ended within the patience (a wait that ignores its client, the token taken) answers no; its thread is left to end
// whenever the token is free, so that the test goes on and fails instead of waiting for it for ever.
inline bool tokenFree(const std::string& token) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> free = answer->get_future();
    std::thread([token, answer] {
        try {
            const TokenTurn turn(
                token, [] { return true; }, 1ms);
            answer->set_value(true);
        } catch (const exception::ApplicationException&) {
            answer->set_value(false);
        }
    }).detach();
    return free.wait_for(patience) == std::future_status::ready && free.get();
}

}  // namespace korvo::plugin::process::turn_test
