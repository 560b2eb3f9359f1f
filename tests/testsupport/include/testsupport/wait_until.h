#pragma once

#include <chrono>
#include <functional>

namespace korvo::plugin::testsupport {

// Asks the condition until it holds; false when the deadline passed first. Between two asks it serves the events of
// the Qt application when called on the application's thread (the GUI work the condition waits for needs them),
// and otherwise sleeps 20 ms.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace korvo::plugin::testsupport
