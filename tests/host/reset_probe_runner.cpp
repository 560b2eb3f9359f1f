#include "reset_probe_runner.h"

#include "testsupport/child_process.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

namespace korvo::plugin::testsupport {

namespace fs = boost::filesystem;

std::vector<std::string> ProbeRun::logs() const {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        if (line.compare(0, first, "log") == 0 && second != std::string::npos) {
            result.push_back(line.substr(second + 1));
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
    return all.size() == 1 ? all.front() : "<" + std::to_string(all.size()) + " values>";
}

ProbeRun runProbe(const fs::path& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const fs::path& output) {
    const EnvironmentChanges changes(environment.begin(), environment.end());
    ChildProcess child;
    const int spawned = child.start(program, args, changes, {output});
    ProbeRun result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << spawned;
        return result;
    }
    const ExitStatus status = child.wait();
    result.exitCode = status.exitCode;
    result.signal = status.signal;
    result.lines = splitLines(readFile(output));
    return result;
}

std::string quoted(const fs::path& path) {
    std::string result = "\"";
    for (const char c : path.string()) {
        if (c == '"' || c == '&') {
            result += '&';
        }
        result += c;
    }
    return result + "\"";
}

}  // namespace korvo::plugin::testsupport
