#pragma once

#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/free_port.h"

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvo::plugin::test {

using testsupport::freePort;

// The staged host copied into a fresh folder of its own (bin/ with the modules and the translation, Resources/), run
// as a child process with a temporary HOME inside that folder, the recording launchctl first on PATH and no display
// unless the layout names one.
// The folder's path never names an edition, so the executable's name alone decides it.
class HostRun {
public:
    struct Layout {
        std::string executable = "korvo-host";
        bool echo = true;     // the test handler plug-in in the modules folder
        bool crypto = true;   // the staged crypto module in the modules folder
        std::string program;  // a program to run in place of the staged host (same name and place)
        // The second edition's staged tree (its executable, default configuration and style sheet) instead of the
        // main edition's.
        bool secondEdition = false;
        // Beginning of the temporary folder's name; non-ASCII text puts both the host and HOME in such a folder.
        std::string folderPrefix = "hostrun-";
        // The CryptoAPI stand-in beside the executable, its state under capiRoot().
        bool capi = false;
        // The staged token modules of these types ("rutoken", "jacarta", "esmart") in the modules folder's "tokens"
        // subfolder, over the soft token whose storage root is softtokenRoot().
        std::vector<std::string> tokenModules;
        // An X display (":99") the host shows its windows on; none: no display, so the offscreen platform.
        std::string display;
    };

    HostRun();
    explicit HostRun(const Layout& layout);
    ~HostRun();
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;

    // The staged default configuration (of the main or the second edition) with an "echo" dependency, and a user
    // configuration like it whose "ws" endpoint is that port.
    static std::string defaultConfig(bool secondEdition = false);
    static std::string userConfig(std::uint16_t port, bool secondEdition = false);

    const boost::filesystem::path& root() const { return root_; }
    // The installed tree sits three folders below the root, so that the token folder beside it lies inside the root.
    boost::filesystem::path prefix() const { return root_ / "opt" / "stage"; }
    boost::filesystem::path bin() const { return prefix() / "bin"; }
    // As the host spells them in its log lines.
    boost::filesystem::path dataDir() const;
    boost::filesystem::path userConfigFile() const { return dataDir() / "config.json.user"; }
    boost::filesystem::path defaultConfigFile() const { return prefix() / "./Resources" / "config.json"; }
    // The state folder of the CryptoAPI stand-in beside the host.
    boost::filesystem::path capiRoot() const { return root_ / "capi"; }
    // The soft token's storage root ($SOFTTOKEN_DIR of the host), made (0700) when the layout has token modules.
    boost::filesystem::path softtokenRoot() const { return root_ / "softtoken"; }

    void writeDefaultConfig(const std::string& text) const;
    void writeUserConfig(const std::string& text) const;

    // Starts the host with the arguments; its standard output and error go to one file.
    void start(const std::vector<std::string>& arguments);
    // Starts it and waits for its end; the exit code, or -1 after a signal or when it did not end in time.
    int runToEnd(const std::vector<std::string>& arguments,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until the port accepts TCP connections; false when the host ended or the time ran out.
    bool waitListening(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Runs a second host process on the same home and data folder while this one runs, as a second start by hand
    // would, to its end: its exit code (-1 after a signal or past the time), its console in `console`.
    int runAnother(const std::vector<std::string>& arguments, std::string& console,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The exit code once the host has ended (-1 after a signal); nullopt while it runs after the time.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void stop();
    // After a start that did not reach listening on the port within `waited`: stops and reaps the host with all it
    // started, and says why, with its console and its log files.
    std::string startFailure(std::uint16_t port, std::chrono::milliseconds waited);
    // The running host's process id; 0 when it does not run.
    pid_t pid() const { return child_.pid(); }

    // What the host wrote to its console, line by line.
    std::vector<std::string> consoleLines() const;
    // The messages of the console lines ("... <level>: message"), with their level.
    std::vector<std::pair<std::string, std::string>> records() const;
    // Messages that begin with the prefix.
    std::vector<std::string> messages(const std::string& prefix) const;
    bool waitMessage(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // The log files in the data folder's logs folder, by name.
    std::vector<boost::filesystem::path> logFiles() const;
    // Lines that the recording launchctl wrote.
    std::vector<std::string> launchctl() const;
    // The console text, for failure messages.
    std::string dump() const;

private:
    Layout layout_;
    boost::filesystem::path root_;
    boost::filesystem::path output_;
    testsupport::ChildProcess child_;
    int others_ = 0;

    void startChild(testsupport::ChildProcess& child, const boost::filesystem::path& output,
                    const std::vector<std::string>& arguments);
};

using testsupport::readFile;
using testsupport::splitLines;

}  // namespace korvo::plugin::test
