/*
 * Picks log records and keyed values out of the tab-separated lines of a probe's output.
 */
#include "testsupport/probe_run.h"

namespace korvo::plugin::testsupport {

std::vector<std::string> probeLogs(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        // In "log\tinfo\tready" the tabs are at 3 and 8, so the text starts at 9. A line with
        // fewer than two tabs leaves second at npos and is skipped.
        if (line.compare(0, first, "log") == 0 && second != std::string::npos) {
            const std::string text = line.substr(second + 1);
            if (text.compare(0, prefix.size(), prefix) == 0) {
                result.push_back(text);
            }
        }
    }
    return result;
}

std::vector<std::string> ProbeRun::logs(const std::string& prefix) const {
    return probeLogs(lines, prefix);
}

std::vector<std::string> ProbeRun::severities(const std::string& text) const {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        const auto first = line.find('\t');
        // Matches on the end of the line and returns all that follows the first tab: for the text
        // "ready", "log\tinfo\tready" gives "info\tready".
        if (line.compare(0, first, "log") == 0 && line.size() > text.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0) {
            result.push_back(line.substr(first + 1));
        }
    }
    return result;
}

std::vector<std::string> ProbeRun::values(const std::string& key) const {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        if (line.compare(0, key.size() + 1, key + "\t") == 0) {
            result.push_back(line.substr(key.size() + 1));
        }
    }
    return result;
}

std::string ProbeRun::value(const std::string& key) const {
    const auto all = values(key);
    // Unless the key occurs exactly once, the result is a text such as "<0 values>" or "<2
    // values>", so a failed comparison shows the count.
    return all.size() == 1 ? all.front() : "<" + std::to_string(all.size()) + " values>";
}

}  // namespace korvo::plugin::testsupport
