#pragma once

#include <string>
#include <vector>

namespace korvo::plugin::testsupport {

// The texts of the "log\t<severity>\t<text>" lines among a probe's output lines that begin with the prefix, in order.
std::vector<std::string> probeLogs(const std::vector<std::string>& lines, const std::string& prefix = {});

// One finished run of a probe program: its output lines and how it ended.
struct ProbeRun {
    std::vector<std::string> lines;
    int exitCode = -1;
    int signal = 0;

    // The texts of the log lines that begin with the prefix, in order.
    std::vector<std::string> logs(const std::string& prefix = {}) const;
    // "<severity>\t<text>" of the log lines with that text.
    std::vector<std::string> severities(const std::string& text) const;
    // The values of the "<key>\t<value>" lines ("protocol", "error", ...).
    std::vector<std::string> values(const std::string& key) const;
    // The one value of the key; a marker naming the count when there is not exactly one.
    std::string value(const std::string& key) const;
};

}  // namespace korvo::plugin::testsupport
