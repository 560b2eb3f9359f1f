#pragma once

#include <wincrypt/capi_abi.h>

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
    // Forgets the file seen last (the root changed), so that the next look reads the file afresh.
    void forgetFile();
    // Re-reads the faults file of the root when it changed since the last look.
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
    std::optional<std::size_t> take(bool size, const char* function, const std::string& selector);

    std::mutex mutex_;
    std::vector<Rule> rules_;
    std::string fileStamp_;
    std::atomic<bool> trace_{false};
};

// A selector value as rules name it: numbers in decimal, anything else in lower case.
std::string selectorOf(std::uint64_t number);
std::string normalizedSelector(const std::string& text);

}  // namespace capi_standin
