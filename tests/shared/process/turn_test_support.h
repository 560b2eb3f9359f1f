#pragma once

#include "process/exception.h"
#include "process/token_turn.h"

#include <chrono>
#include <functional>
#include <future>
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

// Whether another thread could take the token's turn now: it looks once, after a short wait.
inline bool tokenFree(const std::string& token) {
    return std::async(std::launch::async,
                      [&token] {
                          try {
                              const TokenTurn turn(
                                  token, [] { return true; }, 1ms);
                              return true;
                          } catch (const exception::ApplicationException&) {
                              return false;
                          }
                      })
        .get();
}

}  // namespace korvo::plugin::process::turn_test
