#pragma once

#include "shared/message.h"
#include "testsupport/child_process.h"
#include "testsupport/free_port.h"
#include "testsupport/host_bundle.h"
#include "testsupport/ws_client.h"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvo::plugin::test {

using testsupport::freePort;
using testsupport::WsClient;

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

// A request to the echo handler's method with that data.
format::Message request(const std::string& id, const std::string& method, const std::string& data);
// Its JSON text.
std::string text(const format::Message& message);
// The next message the client receives, read as a reply; throws when none comes in time.
format::Message reply(WsClient& client, WsClient::Duration timeout = WsClient::defaultTimeout);
// The host's output, for failure messages.
std::string dump(const WsHost& host);

// A test host serving on a free port, and the check that a client is answered.
class WsModuleTest : public ::testing::Test {
protected:
    WsHost host;
    std::uint16_t port = freePort();

    // Starts serving with extra meta entries of the "ws" dependency (JSON objects joined by commas).
    void serve(const std::string& extraMeta = {});
    // A connected client that has been answered once.
    void expectServed(WsClient& client, const std::string& id);
};

}  // namespace korvo::plugin::test
