#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace korvo::plugin::testsupport {

// Runs the work on a thread of its own and waits for it. Work that does not end within the limit cannot be stopped
// (an evaluation that pins its thread), so the process ends then with a failure, naming the work on the standard
// error, instead of hanging the suite and the test command with it.
void runWithin(std::chrono::seconds limit, const std::string& what, const std::function<void()>& work);

// The processor time the calling thread spent in the work, in seconds. Bounds on the cost of work are checked on
// it rather than on the clock: a busy machine stretches the clock time many times over, never the work done.
double cpuSecondsOf(const std::function<void()>& work);

}  // namespace korvo::plugin::testsupport
