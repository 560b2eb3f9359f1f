#pragma once

#include <chrono>
#include <functional>

namespace korvo::plugin::testsupport {

// Asks the condition until it holds; false when the deadline passed first. Between two asks it serves the events of
// the Qt application when called on the application's thread (the GUI work the condition waits for needs them),
// and otherwise sleeps 20 ms.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(20));

// On the application's thread: serves events until a sentinel posted now has come back, then one zero-time timer
// started after it. What the events already posted, and the zero-time timers already started, could change has
// happened by then, so a test can check that something did not happen without a fixed wait.
bool waitForPendingEvents(std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace korvo::plugin::testsupport
