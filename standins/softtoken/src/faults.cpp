/*
 * Decides from a text file of rules whether a call is delayed or given a forced result, and
 * appends lines to the call log. decide keeps the parsed rules with a stamp of their file and
 * parses again when the stamp differs, which also starts the rules' counters afresh. Its mutex
 * covers all of this; reload takes no lock and relies on being called from there.
 */
#include "faults.h"

#include "storage.h"

#include <shared/file_io.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace softtoken {
namespace {

namespace io = korvo::plugin::io;

// A number in decimal or, with 0x, in hex; nothing else.
std::optional<unsigned long> number(std::string_view text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits(hex ? text.substr(2) : text);
    // The digit limits keep the value within 64 bits, so strtoul cannot overflow. A bare 0x is not
    // taken as hex and fails on the x.
    if (digits.empty() ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos ||
        digits.size() > (hex ? 16u : 19u)) {
        return std::nullopt;
    }
    return std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
}

}  // namespace

bool FaultRules::Stamp::operator==(const Stamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

// "C_Sign skip=1 count=2 # note" gives a rule for C_Sign with those two settings. Blank and
// comment-only lines give nothing; malformed ones throw.
std::optional<FaultRule> parseFaultRule(std::string_view line) {
    const std::size_t comment = line.find('#');
    std::istringstream words(std::string(line.substr(0, comment)));
    FaultRule rule;
    if (!(words >> rule.function)) {
        return std::nullopt;
    }
    if (rule.function.rfind("C_", 0) != 0) {
        throw Failure(CKR_ARGUMENTS_BAD, "not a PKCS#11 function: " + rule.function);
    }
    std::string word;
    while (words >> word) {
        const std::size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::optional<unsigned long> value =
            equals == std::string::npos ? std::nullopt : number(std::string_view(word).substr(equals + 1));
        if (!value) {
            throw Failure(CKR_ARGUMENTS_BAD, "malformed fault setting: " + word);
        }
        if (key == "rv") {
            rule.rv = *value;
        } else if (key == "count") {
            rule.count = *value;
        } else if (key == "skip") {
            rule.skip = *value;
        } else if (key == "delay") {
            rule.delayMs = *value;
        } else if (key == "slot") {
            rule.slot = *value;
        } else {
            throw Failure(CKR_ARGUMENTS_BAD, "unknown fault setting: " + word);
        }
    }
    return rule;
}

void FaultRules::reload(const boost::filesystem::path& file) {
    rules_.clear();
    const std::optional<std::string> text = Storage::readFile(file);
    if (!text) {
        return;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        try {
            if (std::optional<FaultRule> rule = parseFaultRule(line)) {
                rules_.push_back(State{std::move(*rule)});
            }
        } catch (const Failure&) {
            // The admin tool refuses such lines; one written by hand is skipped.
        }
    }
}

FaultDecision FaultRules::decide(const boost::filesystem::path& file, std::string_view function,
                                 std::optional<CK_SLOT_ID> slot, bool look) {
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat info {};
    Stamp now = stamp_;
    if (look || file != file_) {
        // A missing file keeps this empty stamp, so it equals the stamp of the last look and is
        // not read again.
        now = Stamp{};
        if (::lstat(file.c_str(), &info) == 0) {
            now = Stamp{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
        }
    }
    if (file != file_ || !(now == stamp_)) {
        file_ = file;
        // Taken before the file is read, so a change made during the read shows at the next look.
        stamp_ = now;
        try {
            reload(file);
        } catch (const Failure&) {
            rules_.clear();
        }
    }
    for (State& state : rules_) {
        const FaultRule& rule = state.rule;
        // A rule with a slot doesn't match a call that brings none. A count of 0 sets no limit.
        if (rule.function != function || (rule.slot && rule.slot != slot) ||
            (rule.count != 0 && state.applied >= rule.count)) {
            continue;
        }
        // With skip=2 and count=1, calls 1 and 2 pass, call 3 is hit, and call 4 goes on to later
        // rules. Skipped calls return at once, so later rules don't see them.
        if (++state.seen <= rule.skip) {
            return {};
        }
        ++state.applied;
        return FaultDecision{std::chrono::milliseconds(rule.delayMs), rule.rv};
    }
    return {};
}

bool appendCallLog(const boost::filesystem::path& file, const std::function<std::string()>& line) {
    // O_CREAT is not passed, so the file must already exist for logging. The line is built only
    // once it is open.
    const io::FileHandle log = io::openFile(file, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (log.empty()) {
        return false;
    }
    const std::string text = line();
    io::writeAll(log.fd(), text.data(), text.size());
    return true;
}

}  // namespace softtoken
