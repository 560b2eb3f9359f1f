#pragma once

#include <wincrypt_abi/capi_abi.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// Forced failures and size answers that tests install (`fail` and `size` control commands, or lines of the
// root's `faults` file for a process the test did not start), and the call trace switch.
class Faults {
public:
    static Faults& instance();

    // Adds a rule from its control words ("fail", function, key=value...); a malformed rule throws E_INVALIDARG.
    void add(const std::vector<std::string>& words);
    // Removes every rule, the file's included.
    void clear();
    // Counts this call against the rules; the error to force when a `fail` rule takes it.
    std::optional<DWORD> forcedError(const char* function, const std::string& selector);
    // Counts this size query against the rules; the size to report when a `size` rule takes it.
    std::optional<std::uint64_t> forcedSize(const char* function, const std::string& selector);
    // Forgets the file seen last (the root changed), so that the next call looks at the file afresh.
    void forgetFile();
    // Whether the faults file is due for a look: a clock read, no system call, so that calls in a tight loop (a
    // hash fed in blocks) do not each open the root. A look is due once the previous one is
    // CAPI_STANDIN_FAULTS_LOOK_MS old, so rules written that long before a call hold for it.
    bool lookDue() const;
    // Re-reads the faults file of the root (-1: there is no root) when it changed since the last look.
    void refresh(int rootFd);

    void setTrace(bool on) { trace_ = on; }
    bool trace() const { return trace_; }

private:
    struct Rule {
        bool size = false;
        std::string function;
        std::optional<std::string> when;
        DWORD error = 0;
        std::uint64_t bytes = 0;
        std::uint64_t skip = 0;
        std::optional<std::uint64_t> count;  // nullopt: always
        std::uint64_t seen = 0;
        std::uint64_t taken = 0;
        bool fromFile = false;
    };

    static Rule parse(const std::vector<std::string>& words);
    // Replaces the file's rules when the file changed; the caller holds the lock.
    void reread(int rootFd);
    std::optional<std::size_t> take(bool size, const char* function, const std::string& selector);

    std::mutex mutex_;
    std::vector<Rule> rules_;
    std::string fileStamp_;
    // Steady-clock time, in its own ticks, before which the file is not looked at again; set when a look ends.
    std::atomic<std::int64_t> nextLook_{0};
    std::atomic<bool> trace_{false};
};

// A selector value as rules name it: numbers in decimal, anything else in lower case.
std::string selectorOf(std::uint64_t number);
std::string normalizedSelector(const std::string& text);

}  // namespace capi_standin
