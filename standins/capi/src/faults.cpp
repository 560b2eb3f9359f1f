/*
 * Decides whether a call should be made to fail or to report a false size, by matching it against
 * a list of counted rules. Rules come from control words through add, or from the root's faults
 * file, which refresh re-reads when its stamp has changed. A caller asks lookDue, refreshes if
 * needed, and then asks forcedError or forcedSize, which count the call as they match it. One
 * mutex guards the rules and the file stamp; the next look time is atomic so that lookDue needs no
 * lock.
 */
#include "faults.h"

#include "failure.h"
#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <capi_standin/control.h>

#include <chrono>
#include <cstdlib>

namespace capi_standin {
namespace {

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, while "010" gives 8. A
// leading minus is refused up front because strtoull would accept "-1" and wrap it to a huge
// value. Overflow shows in errno, hence the reset before the call, and trailing characters make
// the text no number.
std::optional<std::uint64_t> number(const std::string& text) {
    if (text.empty() || text[0] == '-') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

std::uint64_t requireNumber(const std::string& key, const std::string& text) {
    const auto value = number(text);
    if (!value) {
        fail(E_INVALIDARG, "not a number: " + key + "=" + text);
    }
    return *value;
}

using LookClock = std::chrono::steady_clock;

std::string readSmallFile(int fd) {
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

}  // namespace

std::string selectorOf(std::uint64_t value) {
    return std::to_string(value);
}

// Brings the spellings of one selector together so that take can compare plain strings: "0x10"
// becomes "16". An OID such as "1.2.3" stops the number parser at the first dot and stays text.
std::string normalizedSelector(const std::string& text) {
    if (const auto value = number(text)) {
        return selectorOf(*value);
    }
    return asciiLower(text);
}

Faults& Faults::instance() {
    static Faults faults;
    return faults;
}

Faults::Rule Faults::parse(const std::vector<std::string>& words) {
    if (words.size() < 2 || (words[0] != "fail" && words[0] != "size")) {
        fail(E_INVALIDARG, "usage: fail|size <Function> key=value...");
    }
    Rule rule;
    rule.size = words[0] == "size";
    rule.function = words[1];
    // Without a count= word a rule fires once; "always" stores nullopt, which take reads as no
    // limit.
    rule.count = 1;
    bool haveValue = false;
    for (std::size_t i = 2; i < words.size(); ++i) {
        const auto [key, value] = splitWord(words[i]);
        if (key == "when") {
            rule.when = normalizedSelector(value);
        } else if (key == "skip") {
            rule.skip = requireNumber(key, value);
        } else if (key == "count") {
            rule.count = value == "always" ? std::nullopt : std::optional<std::uint64_t>(requireNumber(key, value));
        } else if (key == "error" && !rule.size) {
            rule.error = static_cast<DWORD>(requireNumber(key, value));
            haveValue = true;
        } else if (key == "bytes" && rule.size) {
            rule.bytes = requireNumber(key, value);
            haveValue = true;
        } else {
            fail(E_INVALIDARG, "unknown rule word: " + words[i]);
        }
    }
    if (!haveValue) {
        fail(E_INVALIDARG, rule.size ? "size rule without bytes=" : "fail rule without error=");
    }
    return rule;
}

void Faults::add(const std::vector<std::string>& words) {
    // Parsed before the lock is taken, so a malformed rule throws with the list untouched.
    Rule rule = parse(words);
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back(std::move(rule));
}

void Faults::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
}

// The caller holds the lock. With skip=2 and count=1, matching calls one and two only raise seen,
// the third is taken, and the fourth finds taken equal to count and passes.
std::optional<std::size_t> Faults::take(bool size, const char* function, const std::string& selector) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        Rule& rule = rules_[i];
        if (rule.size != size || rule.function != function || (rule.when && *rule.when != selector)) {
            continue;
        }
        ++rule.seen;
        if (rule.seen <= rule.skip || (rule.count && rule.taken >= *rule.count)) {
            continue;
        }
        ++rule.taken;
        // The first eligible rule wins, but the loop goes on so that later matching rules count
        // this call too. Two identical rules with count=1 are therefore both used up by a single
        // call.
        if (!chosen) {
            chosen = i;
        }
    }
    return chosen;
}

std::optional<DWORD> Faults::forcedError(const char* function, const std::string& selector) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rules_.empty()) {
        return std::nullopt;
    }
    const auto index = take(false, function, selector);
    return index ? std::optional<DWORD>(rules_[*index].error) : std::nullopt;
}

std::optional<std::uint64_t> Faults::forcedSize(const char* function, const std::string& selector) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rules_.empty()) {
        return std::nullopt;
    }
    const auto index = take(true, function, selector);
    return index ? std::optional<std::uint64_t>(rules_[*index].bytes) : std::nullopt;
}

void Faults::forgetFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    fileStamp_.clear();
    // Zero lies before the current clock reading, so the next lookDue answers true.
    nextLook_ = 0;
}

bool Faults::lookDue() const {
    return LookClock::now().time_since_epoch().count() >= nextLook_.load(std::memory_order_acquire);
}

void Faults::refresh(int rootFd) {
    // The whole look under the lock: a look that began after a write has read that write's rules by the time the
    // next look time is set, so no call skips past them.
    std::lock_guard<std::mutex> lock(mutex_);
    // The interval runs from the start of the look, so time spent reading does not delay the next
    // one. Without a root the time still moves on, and lookDue stays quiet for the interval.
    const LookClock::time_point began = LookClock::now();
    if (rootFd >= 0) {
        reread(rootFd);
    }
    const LookClock::time_point next = began + std::chrono::milliseconds(CAPI_STANDIN_FAULTS_LOOK_MS);
    nextLook_.store(next.time_since_epoch().count(), std::memory_order_release);
}

void Faults::reread(int rootFd) {
    // A symbolic link is not followed: the open fails and leaves the stamp empty, as for an absent
    // file.
    const int fd = ::openat(rootFd, "faults", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    std::string stamp;
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // The inode is part of the stamp so that a file replaced by renaming another over it is
        // noticed even when time and size agree.
        stamp = std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + "/" +
                std::to_string(status.st_size) + "/" + std::to_string(status.st_ino);
    }
    // An unchanged file must not be parsed again: fresh rules would start with seen and taken at
    // zero, and a rule already used up would fire once more.
    if (stamp == fileStamp_) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    fileStamp_ = stamp;
    const std::string content = stamp.empty() ? std::string() : readSmallFile(fd);
    if (fd >= 0) {
        ::close(fd);
    }
    std::vector<Rule> kept;
    for (Rule& rule : rules_) {
        if (!rule.fromFile) {
            kept.push_back(std::move(rule));
        }
    }
    // Rules from control commands keep their counters and stay in front of the file's rules, so
    // they win when both match.
    rules_ = std::move(kept);
    for (const std::string& line : splitLines(content)) {
        const std::vector<std::string> words = splitWords(line);
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        if (words[0] == "fail.clear") {
            // Drops everything gathered so far, including control command rules and earlier lines
            // of this file; only the lines below it add rules again.
            rules_.clear();
            continue;
        }
        try {
            Rule rule = parse(words);
            rule.fromFile = true;
            rules_.push_back(std::move(rule));
        } catch (const Failure&) {
            // A malformed line is skipped: the file belongs to a test that reads its own mistakes in the trace.
        }
    }
}

}  // namespace capi_standin
