#pragma once

#include <chrono>
#include <functional>

namespace korvo::plugin::testsupport {

// Asks the condition every 20 ms until it holds; false when the deadline passed first.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace korvo::plugin::testsupport
