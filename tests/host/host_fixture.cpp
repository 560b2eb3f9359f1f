#include "host_fixture.h"

#include "shared/config.h"
#include "shared/json/binding.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/regex.hpp>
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
using testsupport::canConnect;
using testsupport::pluginFileName;

const fs::path stage = KORVO_STAGE_DIR;

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

bool dropped(const std::string& entry) {
    for (const char* name : {"HOME=", "PATH=", "KORVO_LAUNCHCTL_LOG=", "DISPLAY=", "WAYLAND_DISPLAY=",
                             "QT_QPA_PLATFORM=", "ASAN_OPTIONS="}) {
        if (entry.rfind(name, 0) == 0) {
            return true;
        }
    }
    return false;
}

format::Config stagedDefault() {
    return json_dto::from_json<format::Config>(readFile(stage / "Resources" / "config.json"));
}

}  // namespace

HostRun::HostRun() : HostRun(Layout()) {}

HostRun::HostRun(const Layout& layout) : layout_(layout) {
    std::string pattern = (fs::temp_directory_path() / "hostrun-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root_ = fs::canonical(pattern);
    const fs::path modules = bin() / "modules";
    fs::create_directories(modules);
    fs::create_directories(root_ / "home");
    fs::copy_file(layout_.program.empty() ? stage / "bin" / "korvo-host" : fs::path(layout_.program),
                  bin() / layout_.executable);
    for (const fs::directory_entry& entry : fs::directory_iterator(stage / "bin")) {
        if (entry.path().filename().string().rfind("libkorvo_error_record", 0) == 0) {
            fs::copy_file(fs::canonical(entry.path()), bin() / entry.path().filename());
        }
    }
    fs::copy_file(stage / "bin" / "modules" / pluginFileName("sockmod"), modules / pluginFileName("sockmod"));
    if (layout_.crypto) {
        fs::copy_file(stage / "bin" / "modules" / pluginFileName("sealmod"), modules / pluginFileName("sealmod"));
    }
    if (layout_.echo) {
        fs::copy_file(fs::path(KORVO_TEST_PLUGINS_DIR) / pluginFileName("echo"), modules / pluginFileName("echo"));
    }
    fs::create_directories(prefix() / "Resources");
    fs::copy_file(stage / "Resources" / "style.css", prefix() / "Resources" / "style.css");
    writeDefaultConfig(defaultConfig());
    output_ = root_ / "host.out";
}

HostRun::~HostRun() {
    stop();
    boost::system::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string HostRun::defaultConfig() {
    format::Config config = stagedDefault();
    format::Config echo;
    echo.format.type = "echo";
    config.dependencies.insert(echo);
    return json_dto::to_json(config);
}

std::string HostRun::userConfig(std::uint16_t port) {
    format::Config config = json_dto::from_json<format::Config>(defaultConfig());
    format::Config ws;
    ws.format.type = "ws";
    format::Config::Meta endpoint;
    endpoint.format.type = "ws";
    endpoint.format.category = "protocol";
    endpoint.data = "ws://localhost:" + std::to_string(port);
    ws.meta.insert(endpoint);
    config.dependencies.erase(ws);
    config.dependencies.insert(ws);
    return json_dto::to_json(config);
}

fs::path HostRun::dataDir() const {
    return root_ / "home" / "./Library/Application Support" / layout_.executable;
}

void HostRun::writeDefaultConfig(const std::string& text) const {
    writeFile(defaultConfigFile(), text);
}

void HostRun::writeUserConfig(const std::string& text) const {
    writeFile(userConfigFile(), text);
}

void HostRun::start(const std::vector<std::string>& arguments) {
    const fs::path program = bin() / layout_.executable;
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!dropped(*variable)) {
            environment.emplace_back(*variable);
        }
    }
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" + std::string(KORVO_STANDIN_BIN) + ":" + (path != nullptr ? path : "/usr/bin"));
    environment.push_back("HOME=" + (root_ / "home").string());
    environment.push_back("KORVO_LAUNCHCTL_LOG=" + (root_ / "launchctl.log").string());
    // Qt's platform plug-ins keep a few objects to the end of the process.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");

    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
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
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    exitCode_.reset();
    const int spawned = posix_spawn(&child_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        child_ = 0;
        throw std::runtime_error("cannot start the host: " + std::to_string(spawned));
    }
}

int HostRun::runToEnd(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    start(arguments);
    const std::optional<int> code = wait(timeout);
    if (!code) {
        stop();
        return -1;
    }
    return *code;
}

bool HostRun::waitListening(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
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

std::optional<int> HostRun::wait(std::chrono::milliseconds timeout) {
    if (exitCode_ || child_ == 0) {
        return exitCode_;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_) {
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

void HostRun::stop() {
    if (child_ != 0 && !wait(std::chrono::milliseconds(0))) {
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
        exitCode_ = -1;
        child_ = 0;
    }
}

std::vector<std::string> HostRun::consoleLines() const {
    return splitLines(readFile(output_));
}

std::vector<std::pair<std::string, std::string>> HostRun::records() const {
    static const boost::regex record(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} \{0x[0-9a-f]+\} <(\w+)>: (.*)$)");
    std::vector<std::pair<std::string, std::string>> result;
    for (const std::string& line : consoleLines()) {
        boost::smatch match;
        if (boost::regex_match(line, match, record)) {
            result.emplace_back(match[1], match[2]);
        }
    }
    return result;
}

std::vector<std::string> HostRun::messages(const std::string& prefix) const {
    std::vector<std::string> result;
    for (const auto& [level, message] : records()) {
        if (message.compare(0, prefix.size(), prefix) == 0) {
            result.push_back(message);
        }
    }
    return result;
}

bool HostRun::waitMessage(const std::string& prefix, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    do {
        if (!messages(prefix).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
}

std::vector<fs::path> HostRun::logFiles() const {
    std::vector<fs::path> result;
    const fs::path folder = dataDir() / "logs";
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            result.push_back(entry.path());
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<std::string> HostRun::launchctl() const {
    return splitLines(readFile(root_ / "launchctl.log"));
}

std::string HostRun::dump() const {
    return readFile(output_);
}

}  // namespace korvo::plugin::test
