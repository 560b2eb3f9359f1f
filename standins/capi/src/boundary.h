#pragma once

#include "failure.h"
#include "faults.h"

#include <new>
#include <string>
#include <utility>

namespace capi_standin {

// The exported call a thread is serving: the function and its selector, for `size` rules.
struct CallSite {
    const char* function;
    const std::string* selector;
};

// The call being served on this thread; null outside an exported call.
const CallSite* currentCall();

// Marks the thread as serving a call for the scope's life.
class CallScope {
public:
    CallScope(const char* function, const std::string& selector);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CallSite site_;
    const CallSite* outer_;
};

// Re-reads the root's faults file when a look is due and it changed; never fails.
void refreshFaults() noexcept;
// One trace line on standard error when tracing is on: the function, the outcome and the last error.
void traceCall(const char* function, bool succeeded) noexcept;

// Runs an exported function's body at the C boundary: applies `fail` rules, turns every exception into the
// thread's last error, clears the outputs on failure and returns `failure` then. No exception leaves it.
template <typename Result, typename Body, typename Clear>
Result guarded(const char* function, const std::string& selector, Result failure, Body&& body, Clear&& clear) noexcept {
    DWORD code = NTE_FAIL;
    try {
        CallScope scope(function, selector);
        refreshFaults();
        if (const auto forced = Faults::instance().forcedError(function, selector)) {
            clear();
            lastError() = *forced;
            traceCall(function, false);
            return failure;
        }
        Result result = body();
        traceCall(function, true);
        return result;
    } catch (const Failure& failed) {
        code = failed.code();
    } catch (const std::bad_alloc&) {
        code = NTE_NO_MEMORY;
    } catch (...) {
        code = NTE_FAIL;
    }
    clear();
    lastError() = code;
    traceCall(function, false);
    return failure;
}

template <typename Result, typename Body>
Result guarded(const char* function, const std::string& selector, Result failure, Body&& body) noexcept {
    return guarded(function, selector, failure, std::forward<Body>(body), [] {});
}

}  // namespace capi_standin
