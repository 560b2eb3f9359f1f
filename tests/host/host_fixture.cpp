#include "host_fixture.h"

#include "shared/config.h"
#include "shared/json/binding.h"
#include "testsupport/host_bundle.h"
#include "testsupport/wait_until.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>

#include <stdlib.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace korvo::plugin::test {
namespace {

namespace fs = boost::filesystem;
using testsupport::pluginFileName;

const fs::path mainStage = KORVO_STAGE_DIR;
const fs::path secondStage = KORVO_SECOND_STAGE_DIR;

const fs::path& stageOf(bool secondEdition) {
    return secondEdition ? secondStage : mainStage;
}

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

format::Config stagedDefault(bool secondEdition) {
    return json_dto::from_json<format::Config>(readFile(stageOf(secondEdition) / "Resources" / "config.json"));
}

}  // namespace

HostRun::HostRun() : HostRun(Layout()) {}

HostRun::HostRun(const Layout& layout) : layout_(layout) {
    std::string pattern = (fs::temp_directory_path() / (layout_.folderPrefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root_ = fs::canonical(pattern);
    const fs::path stage = stageOf(layout_.secondEdition);
    const fs::path modules = bin() / "modules";
    fs::create_directories(modules);
    fs::create_directories(root_ / "home");
    const char* staged = layout_.secondEdition ? "tavrin-host" : "korvo-host";
    fs::copy_file(layout_.program.empty() ? stage / "bin" / staged : fs::path(layout_.program),
                  bin() / layout_.executable);
    for (const fs::directory_entry& entry : fs::directory_iterator(stage / "bin")) {
        // The shared libraries the host and its modules load beside the executable, and the translation; with the
        // CryptoAPI stand-in also the token engine stand-in staged beside it, as the run command has them.
        const std::string name = entry.path().filename().string();
        if (name.rfind("libkorvo_", 0) == 0 || name == "localization.qm" ||
            (layout_.capi && name.rfind("librtengine", 0) == 0)) {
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
    if (layout_.capi) {
        // Where the product looks for its CryptoAPI library.
        fs::copy_file(KORVO_CAPI_STANDIN, bin() / ("libcapi20" KORVO_PLUGIN_SUFFIX));
    }
    if (!layout_.tokenModules.empty()) {
        fs::create_directories(modules / "tokens");
        for (const std::string& type : layout_.tokenModules) {
            const std::string plugin = pluginFileName("tokenmodule_" + type);
            fs::copy_file(stage / "bin" / "modules" / "tokens" / plugin, modules / "tokens" / plugin);
        }
        fs::create_directories(softtokenRoot());
        fs::permissions(softtokenRoot(), fs::owner_all);
    }
    fs::create_directories(prefix() / "Resources");
    fs::copy_file(stage / "Resources" / "style.css", prefix() / "Resources" / "style.css");
    writeDefaultConfig(defaultConfig(layout_.secondEdition));
    output_ = root_ / "host.out";
}

HostRun::~HostRun() {
    stop();
    boost::system::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string HostRun::defaultConfig(bool secondEdition) {
    format::Config config = stagedDefault(secondEdition);
    format::Config echo;
    echo.format.type = "echo";
    config.dependencies.insert(echo);
    return json_dto::to_json(config);
}

std::string HostRun::userConfig(std::uint16_t port, bool secondEdition) {
    format::Config config = json_dto::from_json<format::Config>(defaultConfig(secondEdition));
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
    startChild(child_, output_, arguments);
}

int HostRun::runAnother(const std::vector<std::string>& arguments, std::string& console,
                        std::chrono::milliseconds timeout) {
    const fs::path output = root_ / ("another-" + std::to_string(++others_) + ".txt");
    testsupport::ChildProcess other;
    startChild(other, output, arguments);
    const std::optional<testsupport::ExitStatus> status = other.wait(timeout);
    if (!status) {
        other.kill();
    }
    console = readFile(output);
    return status ? status->exitCode : -1;
}

void HostRun::startChild(testsupport::ChildProcess& child, const fs::path& output,
                         const std::vector<std::string>& arguments) {
    const fs::path program = bin() / layout_.executable;
    testsupport::EnvironmentChanges environment =
        testsupport::launchctlEnvironment(root_ / "home", root_ / "launchctl.log");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment[name] = std::nullopt;
    }
    if (!layout_.display.empty()) {
        environment["DISPLAY"] = layout_.display;
    }
    // A session bus that is not there: without one on a display, Qt's tray icon has libdbus autolaunch a bus, which
    // forks inside the sanitizer-built host, and the child can hang in the allocator's lock that another thread held.
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root_ / "no-session-bus").string();
    // Qt's platform plug-ins keep a few objects to the end of the process. A small quarantine of freed memory, so
    // that the host's resident size under a sanitizer follows what it keeps. The host and its plug-ins are checked
    // for start-up code that reads another source's objects, as the test programs are (testsupport's test_main).
    environment["ASAN_OPTIONS"] =
        "detect_leaks=0:quarantine_size_mb=16:check_initialization_order=1:strict_init_order=1";
    // Hand-overs that ThreadSanitizer cannot see, since they happen in code built without it, taken for races: the
    // dynamic loader's bookkeeping when request threads convert code pages at once (iconv opens and closes its modules
    // with dlopen under the loader's own lock), and Boost.Regex's matcher state, whose memory blocks the compiled
    // library hands from thread to thread through its atomic block cache. Races in any other code still show.
    writeFile(root_ / "tsan.suppressions", "race:ld-linux-x86-64.so.2\nrace:boost::re_detail_\n");
    environment["TSAN_OPTIONS"] = "suppressions=" + (root_ / "tsan.suppressions").string();
    environment["CAPI_STANDIN_ROOT"] = capiRoot().string();
    environment["SOFTTOKEN_DIR"] = softtokenRoot().string();
    testsupport::ChildOptions options(output);
    options.workingDirectory = root_;
    // Its own process group, so that stopping it also ends whatever it started (nothing is left holding its port).
    options.newSession = true;
    const int spawned = child.start(program, arguments, environment, options);
    if (spawned != 0) {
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
    return child_.waitListening(port, timeout);
}

std::optional<int> HostRun::wait(std::chrono::milliseconds timeout) {
    const std::optional<testsupport::ExitStatus> status = child_.wait(timeout);
    return status ? std::optional<int>(status->exitCode) : std::nullopt;
}

void HostRun::stop() {
    child_.kill();
}

std::string HostRun::startFailure(std::uint16_t port, std::chrono::milliseconds waited) {
    std::string why;
    if (const std::optional<testsupport::ExitStatus> ended = child_.wait(std::chrono::milliseconds(0))) {
        why = ended->signal != 0 ? "the host was ended by signal " + std::to_string(ended->signal)
                                 : "the host exited with code " + std::to_string(ended->exitCode);
    } else if (child_.running()) {
        why = "the host ran but did not listen on port " + std::to_string(port) + " within " +
              std::to_string(waited.count()) + " ms";
    } else {
        why = "the host was not started";
    }
    stop();
    why += "\n--- console ---\n" + dump();
    for (const fs::path& log : logFiles()) {
        why += "--- " + log.filename().string() + " ---\n" + readFile(log);
    }
    return why;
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
    return testsupport::waitUntil([&] { return !messages(prefix).empty(); }, timeout);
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
