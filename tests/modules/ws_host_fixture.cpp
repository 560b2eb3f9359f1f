/*
 * Runs the ws test host as a child process and lets a test observe it. The constructor lays out a
 * host bundle in a temporary folder, start() writes the configuration and spawns the program, and
 * the waiting methods poll for its exit, its port or its output. Output goes through a file that
 * is reread in full at each query, so no pipe has to be drained. wait() and stop() share the
 * process id and exit code: when the host has ended, the id is cleared and the code stored.
 */
#include "ws_host_fixture.h"

#include "testsupport/files.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvo::plugin::test {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

const std::string executableName = "korvo-ws-host";

using testsupport::pluginFileName;
using testsupport::readFile;
using testsupport::splitLines;
using testsupport::writeFile;

// Opens a real TCP connection and drops it on return, so the host sees a client that leaves
// without sending anything.
bool canConnect(std::uint16_t port) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
    return !error;
}

}  // namespace

// Boost's copy_file throws when a source is absent, so a fixture that was constructed has both
// modules and the program in place.
WsHost::WsHost() : root_(fs::canonical(temp_.path())) {
    const fs::path macos = root_ / "Host.app" / "Contents" / "MacOS";
    const fs::path modules = macos / "modules";
    fs::create_directories(modules);
    fs::create_directories(root_ / "home");
    writeFile(root_ / "Host.app" / "Contents" / "Resources" / "style.css", "/* style */\n");
    fs::copy_file(fs::path(KORVO_MODULES_DIR) / pluginFileName("sockmod"), modules / pluginFileName("sockmod"));
    fs::copy_file(fs::path(KORVO_TEST_PLUGINS_DIR) / pluginFileName("echo"), modules / pluginFileName("echo"));
    fs::copy_file(KORVO_WS_HOST, macos / executableName);
    output_ = root_ / "host.out";
}

WsHost::~WsHost() {
    stop();
}

// wsMeta is pasted in unescaped and must be a complete JSON array, brackets included.
std::string WsHost::config(const std::string& wsMeta) {
    return R"({"format":{"type":"core","category":"korvo.plugin"},"dependencies":[)"
           R"({"format":{"type":"ws"},"meta":)" +
           wsMeta + R"(},{"format":{"type":"echo"}}],"meta":[]})";
}

std::string WsHost::endpointConfig(std::uint16_t port, const std::string& extraMeta) {
    std::string meta =
        R"([{"format":{"type":"ws","category":"protocol"},"data":"ws://localhost:)" + std::to_string(port) + "\"}";
    if (!extraMeta.empty()) {
        meta += "," + extraMeta;
    }
    return config(meta + "]");
}

void WsHost::start(const std::string& configText, const std::vector<std::string>& arguments) {
    const fs::path configFile = root_ / "host.json";
    writeFile(configFile, configText);
    const fs::path program = root_ / "Host.app" / "Contents" / "MacOS" / executableName;

    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry(*variable);
        // Inherited values of the variables set below are dropped, so that the child cannot pick
        // up an old one. The "=" in the prefixes keeps longer names such as HOMEPAGE.
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("PATH=", 0) != 0 &&
            entry.rfind("KORVO_LAUNCHCTL_LOG=", 0) != 0) {
            environment.push_back(entry);
        }
    }
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" + std::string(KORVO_STANDIN_BIN) + ":" + (path != nullptr ? path : "/usr/bin"));
    environment.push_back("HOME=" + (root_ / "home").string());
    environment.push_back("KORVO_LAUNCHCTL_LOG=" + (root_ / "launchctl.log").string());
    std::vector<std::string> argvText{program.string(), configFile.string()};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once argvText is complete, because growing the vector could move the
    // strings and leave them dangling.
    std::vector<char*> argv;
    for (std::string& item : argvText) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& item : environment) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must come after the open: descriptor 2 becomes a copy of the new descriptor 1, so both
    // streams share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&child_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. Clearing child_ keeps wait()
    // and stop() away from an id that names no child.
    if (spawned != 0) {
        child_ = 0;
        throw std::runtime_error("cannot start the ws host: " + std::to_string(spawned));
    }
}

bool WsHost::waitListening(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // An ended host gives false at once instead of using up the timeout. The test is whether a
        // code exists, so exit code 0 counts too.
        if (wait(std::chrono::milliseconds(0))) {
            return false;
        }
        if (canConnect(port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Polls with WNOHANG, so a timeout of 0 makes a single check. Once the host is reaped, later calls
// return the stored code, as the system may reuse its id.
std::optional<int> WsHost::wait(std::chrono::milliseconds timeout) {
    if (exitCode_ || child_ == 0) {
        return exitCode_;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child_, &status, WNOHANG);
        if (done == child_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            child_ = 0;
            return exitCode_;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void WsHost::stop() {
    // Process id 0 would make kill() signal the test's own process group. The wait(0) collects a
    // host that has already ended, so its real exit code is kept.
    if (child_ != 0 && !wait(std::chrono::milliseconds(0))) {
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
        exitCode_ = -1;
        child_ = 0;
    }
}

std::vector<std::string> WsHost::lines() const {
    return splitLines(readFile(output_));
}

std::vector<std::string> WsHost::logs(const std::string& prefix) const {
    std::vector<std::string> result;
    for (const std::string& line : lines()) {
        // For "log\tinfo\tReady", first is 3, second is 8 and the text starts at 9; later tabs
        // stay in the text. In a line without tabs, first + 1 wraps to 0, the second search fails
        // as well and the line is skipped.
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        if (line.compare(0, first, "log") == 0 && second != std::string::npos) {
            const std::string text = line.substr(second + 1);
            if (text.compare(0, prefix.size(), prefix) == 0) {
                result.push_back(text);
            }
        }
    }
    return result;
}

std::vector<std::string> WsHost::errors() const {
    std::vector<std::string> result;
    for (const std::string& line : lines()) {
        if (line.rfind("error\t", 0) == 0) {
            result.push_back(line.substr(6));
        }
    }
    return result;
}

// Looks at the whole output each round, so a record printed before the call counts too, and checks
// once even with a zero timeout.
bool WsHost::waitLog(const std::string& prefix, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    do {
        if (!logs(prefix).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
}

bool WsHost::waitLine(const std::string& line, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    do {
        const std::vector<std::string> all = lines();
        if (std::find(all.begin(), all.end(), line) != all.end()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
}

// start() passes this same path to the child in KORVO_LAUNCHCTL_LOG, so the two must change
// together.
std::vector<std::string> WsHost::launchctl() const {
    return splitLines(readFile(root_ / "launchctl.log"));
}

}  // namespace korvo::plugin::test
