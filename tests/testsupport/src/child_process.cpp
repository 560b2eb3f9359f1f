/*
 * Starts a program with posix_spawn, watches it, and makes sure that it is reaped. A nonzero pid_
 * means a child not yet reaped; whichever wait reaps it sets pid_ to 0 and keeps its status in
 * ended_, so later waits return the same answer. The destructor kills a child that is left over.
 * start overwrites pid_, so an earlier child has to be waited for or killed first.
 */
#include "testsupport/child_process.h"

#include "testsupport/free_port.h"
#include "testsupport/wait_until.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern "C" char** environ;

namespace korvo::plugin::testsupport {
namespace {

namespace fs = boost::filesystem;

// A change without a value removes the variable and one with a value replaces it: the inherited
// entry is dropped in both cases, so no name appears twice.
std::vector<std::string> childEnvironment(const EnvironmentChanges& changes) {
    std::vector<std::string> result;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry(*variable);
        if (changes.count(entry.substr(0, entry.find('='))) == 0) {
            result.push_back(entry);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn;
// the closing null ends the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// A child ended by SIGKILL gets exitCode -1 and signal 9; one that returned 3 gets exitCode 3 and
// signal 0.
ExitStatus exitStatus(int status, const rusage& usage) {
    ExitStatus result;
    result.raw = status;
    result.peakResidentKib = usage.ru_maxrss;  // kilobytes on Linux
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace

ChildProcess::~ChildProcess() {
    kill();
}

int ChildProcess::start(const fs::path& program, const std::vector<std::string>& args,
                        const EnvironmentChanges& environment, const ChildOptions& options) {
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText = childEnvironment(environment);
    std::vector<char*> argv = pointers(argvText);
    std::vector<char*> envp = pointers(envText);

    // The child carries these actions out in the order they are added.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.noInput) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (!options.output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (options.errorsToOutput) {
        // This has to follow the opening of descriptor 1, so that errors land in the output file
        // and not in the inherited output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (!options.errors.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (options.passDescriptor >= 0) {
        // dup2 clears close-on-exec, also when the descriptor is 3 already.
        posix_spawn_file_actions_adddup2(&actions, options.passDescriptor, 3);
    }
    if (!options.workingDirectory.empty()) {
        // Added after the files are opened, so relative output paths still start from the parent's
        // folder.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.newSession) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    pid_ = spawned == 0 ? pid : 0;
    group_ = spawned == 0 && options.newSession;
    ended_.reset();
    // Zero on success, otherwise the error number from posix_spawn.
    return spawned;
}

// Empty when the time runs out, and also when no child was ever started.
std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto reaped = [this] {
        if (pid_ == 0) {
            return true;
        }
        int status = 0;
        rusage usage{};
        // With WNOHANG, wait4 returns 0 while the child runs, and only the pid itself means that
        // it was reaped.
        if (::wait4(pid_, &status, WNOHANG, &usage) != pid_) {
            return false;
        }
        pid_ = 0;
        ended_ = exitStatus(status, usage);
        return true;
    };
    return waitUntil(reaped, timeout) ? ended_ : std::nullopt;
}

ExitStatus ChildProcess::wait() {
    if (pid_ == 0) {
        return ended_.value_or(ExitStatus{});
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    pid_ = 0;
    ended_ = exitStatus(status, usage);
    return *ended_;
}

// Does nothing once a wait has reaped the child, since its pid may by then belong to another
// process.
void ChildProcess::kill() {
    if (pid_ == 0) {
        return;
    }
    // A session leader's group goes with it: what it started dies too, also after the leader ended (its group stays
    // until it is reaped here).
    if (group_) {
        ::kill(-pid_, SIGKILL);
    } else if (wait(std::chrono::milliseconds(0))) {
        return;
    } else {
        ::kill(pid_, SIGKILL);
    }
    // Reaps the killed child, so no zombie remains and pid_ returns to 0.
    wait();
}

bool ChildProcess::waitListening(std::uint16_t port, std::chrono::milliseconds timeout) {
    bool listening = false;
    // The child is looked at before the port, so a connection answered after its end is not
    // credited to it.
    const auto answered = [&] {
        // A child that ended listens no more.
        if (wait(std::chrono::milliseconds(0))) {
            return true;
        }
        listening = canConnect(port);
        return listening;
    };
    waitUntil(answered, timeout);
    return listening;
}

}  // namespace korvo::plugin::testsupport
