#pragma once

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin::testsupport {

// Changes to the test's environment for a child: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Where a child's standard streams go and where it starts; empty paths keep the test's own.
struct ChildOptions {
    ChildOptions() = default;
    // Standard output and error into that file.
    ChildOptions(boost::filesystem::path outputFile) : output(std::move(outputFile)) {}

    boost::filesystem::path output;            // standard output, truncated first
    bool errorsToOutput = true;                // standard error joins standard output
    boost::filesystem::path errors;            // otherwise standard error goes here, truncated first
    bool noInput = false;                      // standard input reads /dev/null
    bool newSession = false;                   // a new session and process group, without a controlling terminal
    boost::filesystem::path workingDirectory;  // the folder it starts in
};

// How a child ended: its exit code (-1 after a signal) and the signal that ended it (0 if none).
struct ExitStatus {
    int exitCode = -1;
    int signal = 0;
    int raw = 0;                // the status as waitpid gave it
    long peakResidentKib = -1;  // the child's peak resident size, -1 when unknown
};

// A child process started with arguments and environment changes; killed and reaped if still running at the end.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program (its path is argv[0]); the posix_spawn error number, 0 when it started.
    int start(const boost::filesystem::path& program, const std::vector<std::string>& args,
              const EnvironmentChanges& environment, const ChildOptions& options);
    // Whether a started child has not been reaped yet.
    bool running() const { return pid_ != 0; }
    // The running child's process id; 0 when none runs.
    pid_t pid() const { return pid_; }
    // Waits up to the timeout; how the last child ended, or nullopt when it still runs or never started.
    std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
    // Waits as long as it takes; a default status when it never started.
    ExitStatus wait();
    // Kills a running child with SIGKILL and reaps it, unless it has ended already; a child started in a new session
    // with its whole process group.
    void kill();
    // Waits until 127.0.0.1:port accepts TCP connections; false when the child ended or the time ran out.
    bool waitListening(std::uint16_t port, std::chrono::milliseconds timeout);

private:
    pid_t pid_ = 0;
    bool group_ = false;
    std::optional<ExitStatus> ended_;
};

}  // namespace korvo::plugin::testsupport
