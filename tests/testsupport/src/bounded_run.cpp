/*
 * Runs work under a deadline on a second thread, or measures the processor time it takes on the
 * calling one.
 */
#include "testsupport/bounded_run.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace korvo::plugin::testsupport {

void runWithin(std::chrono::seconds limit, const std::string& what, const std::function<void()>& work) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread runner([&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    if (ended.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not end within %lld s; the process ends\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // The runner still uses work and done, and destroying a joinable thread would terminate
        // anyway, so the process ends without running destructors.
        std::_Exit(EXIT_FAILURE);
    }
    runner.join();
    // Rethrows on the caller's thread what work threw.
    ended.get();
}

namespace {

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

// Sleeping, and threads that work starts, add nothing to the result.
double cpuSecondsOf(const std::function<void()>& work) {
    const double start = threadCpuSeconds();
    work();
    return threadCpuSeconds() - start;
}

}  // namespace korvo::plugin::testsupport
