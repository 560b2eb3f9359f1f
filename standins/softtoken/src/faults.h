#pragma once

#include "records.h"

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace softtoken {

// One fault rule: "<function> [rv=<CK_RV>] [count=<n>] [skip=<k>] [delay=<ms>] [slot=<id>]".
struct FaultRule {
    std::string function;
    std::optional<CK_RV> rv;
    unsigned long count = 1;  // 0: every matching call while the rule stands
    unsigned long skip = 0;
    unsigned long delayMs = 0;
    std::optional<CK_SLOT_ID> slot;
};

// The rule of one line; nullopt for a blank line or a comment. Throws Failure naming the fault for a malformed one.
std::optional<FaultRule> parseFaultRule(std::string_view line);

// What the rules make of one call: a pause before it proceeds and, when forced, the value it answers instead.
struct FaultDecision {
    std::chrono::milliseconds delay{0};
    std::optional<CK_RV> rv;
};

// The process's view of <root>/faults: re-read whenever the file changes (inode, size or time), with fresh counters.
// Malformed lines are ignored here; the admin tool refuses them.
class FaultRules {
public:
    // Without `look` the rules stand as last read (the caller looked a moment ago); counters still count.
    FaultDecision decide(const boost::filesystem::path& file, std::string_view function, std::optional<CK_SLOT_ID> slot,
                         bool look = true);

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const Stamp& other) const;
    };
    struct State {
        FaultRule rule;
        unsigned long seen = 0;
        unsigned long applied = 0;
    };
    void reload(const boost::filesystem::path& file);

    std::mutex mutex_;
    boost::filesystem::path file_;
    Stamp stamp_;
    std::vector<State> rules_;
};

// Appends one line to <root>/calls.log with a single write, only while that file exists; the line is made only then.
// Answers whether the file exists.
bool appendCallLog(const boost::filesystem::path& file, const std::function<std::string()>& line);

}  // namespace softtoken
