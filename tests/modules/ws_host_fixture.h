#pragma once

#include "testsupport/child_process.h"
#include "testsupport/free_port.h"
#include "testsupport/host_bundle.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvo::plugin::test {

using testsupport::freePort;

// The "ws" test host run as the executable of a host bundle in a temporary folder: sockmod and the "echo" handler
// plug-in in its modules folder, a temporary HOME and the recording launchctl first on PATH.
class WsHost {
public:
    WsHost();
    ~WsHost();
    WsHost(const WsHost&) = delete;
    WsHost& operator=(const WsHost&) = delete;

    // Host configuration JSON with the "ws" dependency's meta array and the "echo" dependency.
    static std::string config(const std::string& wsMeta);
    // The usual one: endpoint "ws://localhost:<port>", plus extra meta entries (JSON objects joined by commas).
    static std::string endpointConfig(std::uint16_t port, const std::string& extraMeta = {});

    // Starts the host with that configuration text and further arguments.
    void start(const std::string& configText, const std::vector<std::string>& arguments = {});
    // Waits until the port accepts TCP connections; false when the host ended or the time ran out.
    bool waitListening(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits for the host to end; its exit code, or -1 after a signal, or nullopt when still running.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Kills the host if it runs.
    void stop();

    // Everything the host printed so far, line by line.
    std::vector<std::string> lines() const;
    // Texts of its log lines that begin with the prefix.
    std::vector<std::string> logs(const std::string& prefix = {}) const;
    // Values of its "error" lines.
    std::vector<std::string> errors() const;
    // Waits until a log line with the prefix appears; false when none did in time.
    bool waitLog(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits until the host printed exactly this line; false when it did not in time.
    bool waitLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Lines that the recording launchctl wrote.
    std::vector<std::string> launchctl() const;

private:
    testsupport::HostBundle bundle_;
    boost::filesystem::path root_;
    boost::filesystem::path output_;
    testsupport::ChildProcess child_;
};

}  // namespace korvo::plugin::test
