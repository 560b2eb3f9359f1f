/*
 * Tracks which exported call each thread is serving, and does the fault refresh and tracing around
 * it. Scopes nest: each saves the previous call and restores it on exit. Neither refreshFaults nor
 * traceCall lets an exception out.
 */
#include "boundary.h"

#include "root.h"

#include <unistd.h>

#include <cstdio>

namespace capi_standin {
namespace {

thread_local const CallSite* current = nullptr;

}  // namespace

const CallSite* currentCall() {
    return current;
}

// Keeps the address of the selector, not a copy, so the string must outlive the scope.
CallScope::CallScope(const char* function, const std::string& selector) : site_{function, &selector}, outer_(current) {
    current = &site_;
}

CallScope::~CallScope() {
    current = outer_;
}

void refreshFaults() noexcept {
    Faults& faults = Faults::instance();
    if (!faults.lookDue()) {
        return;
    }
    try {
        const int fd = Root::instance().openExisting();
        faults.refresh(fd);
        if (fd >= 0) {
            ::close(fd);
        }
    } catch (...) {
        // Without a usable root there is no faults file to read either.
    }
}

void traceCall(const char* function, bool succeeded) noexcept {
    if (!Faults::instance().trace()) {
        return;
    }
    char line[160];
    const int length = std::snprintf(line, sizeof line, "capi-standin: %s %s, last error 0x%08X\n", function,
                                     succeeded ? "succeeded" : "failed", lastError());
    // snprintf returns the untruncated length: for 200, only the 159 characters that fit are
    // written.
    if (length > 0) {
        const ssize_t ignored =
            ::write(2, line, static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
        (void)ignored;
    }
}

}  // namespace capi_standin
