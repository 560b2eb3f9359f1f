/*
 * Starts a probe executable as a child process, waits for it to end and gives its exit code,
 * signal and output lines to the test.
 */
#include "reset_probe_runner.h"

#include "testsupport/child_process.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

namespace korvo::plugin::testsupport {

namespace fs = boost::filesystem;

ProbeRun runProbe(const fs::path& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const fs::path& output) {
    const EnvironmentChanges changes(environment.begin(), environment.end());
    ChildProcess child;
    const int spawned = child.start(program, args, changes, {output});
    ProbeRun result;
    if (spawned != 0) {
        // A program that cannot be started fails the test but does not stop it; the caller gets a
        // result without lines.
        ADD_FAILURE() << "cannot start " << program << ": " << spawned;
        return result;
    }
    const ExitStatus status = child.wait();
    result.exitCode = status.exitCode;
    result.signal = status.signal;
    // Read only after wait(), when the child has written everything.
    result.lines = splitLines(readFile(output));
    return result;
}

std::string quoted(const fs::path& path) {
    std::string result = "\"";
    for (const char c : path.string()) {
        // For example, the name a"b&c comes out as "a&"b&&c".
        if (c == '"' || c == '&') {
            result += '&';
        }
        result += c;
    }
    return result + "\"";
}

}  // namespace korvo::plugin::testsupport
