/*
 * Runs the ws test host as a child process and reads its answers from an output file. The
 * constructor fills a bundle folder with the executable and its modules, start() writes the
 * configuration there and spawns the host, and the log and line queries read host.out afresh on
 * each call, so they also work after the host has ended. The free functions build echo requests
 * and decode replies. WsModuleTest joins the two halves: serve() has to come before a client
 * connects.
 */
#include "ws_host_fixture.h"

#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/probe_run.h"
#include "testsupport/wait_until.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace korvo::plugin::test {
namespace {

namespace fs = boost::filesystem;

const std::string executableName = "korvo-ws-host";

using testsupport::pluginFileName;
using testsupport::readFile;
using testsupport::splitLines;
using testsupport::writeFile;

}  // namespace

// root_ is taken from bundle_, which works because the class declares bundle_ first and members
// are initialised in declaration order.
WsHost::WsHost() : root_(bundle_.root()) {
    const fs::path macos = bundle_.macos();
    const fs::path modules = bundle_.modules();
    writeFile(bundle_.resources() / "style.css", "/* style */\n");
    // copy_file throws when the source is missing or the target exists, so an unbuilt module fails
    // here and not later as a host error.
    fs::copy_file(fs::path(KORVO_MODULES_DIR) / pluginFileName("sockmod"), modules / pluginFileName("sockmod"));
    fs::copy_file(fs::path(KORVO_TEST_PLUGINS_DIR) / pluginFileName("echo"), modules / pluginFileName("echo"));
    fs::copy_file(KORVO_WS_HOST, macos / executableName);
    output_ = root_ / "host.out";
}

WsHost::~WsHost() {
    stop();
}

// wsMeta is pasted in unescaped, so it must be a complete JSON array with its brackets, at least
// [].
std::string WsHost::config(const std::string& wsMeta) {
    return R"({"format":{"type":"core","category":"korvo.plugin"},"dependencies":[)"
           R"({"format":{"type":"ws"},"meta":)" +
           wsMeta + R"(},{"format":{"type":"echo"}}],"meta":[]})";
}

std::string WsHost::endpointConfig(std::uint16_t port, const std::string& extraMeta) {
    std::string meta =
        R"([{"format":{"type":"ws","category":"protocol"},"data":"ws://localhost:)" + std::to_string(port) + "\"}";
    // The comma is added only with extra entries, as a trailing one would make the JSON invalid.
    // The array stays open until the return adds its bracket.
    if (!extraMeta.empty()) {
        meta += "," + extraMeta;
    }
    return config(meta + "]");
}

void WsHost::start(const std::string& configText, const std::vector<std::string>& arguments) {
    const fs::path configFile = root_ / "host.json";
    writeFile(configFile, configText);
    // This must be the folder the constructor copied the executable to through bundle_.macos().
    const fs::path program = root_ / "Host.app" / "Contents" / "MacOS" / executableName;

    // The host takes its configuration path as the first argument and at most one option after it;
    // with two options it prints its usage and returns 2.
    std::vector<std::string> args{configFile.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const int spawned = child_.start(program, args, bundle_.environment(), {output_});
    if (spawned != 0) {
        throw std::runtime_error("cannot start the ws host: " + std::to_string(spawned));
    }
}

bool WsHost::waitListening(std::uint16_t port, std::chrono::milliseconds timeout) {
    return child_.waitListening(port, timeout);
}

std::optional<int> WsHost::wait(std::chrono::milliseconds timeout) {
    const std::optional<testsupport::ExitStatus> status = child_.wait(timeout);
    return status ? std::optional<int>(status->exitCode) : std::nullopt;
}

void WsHost::stop() {
    child_.kill();
}

std::vector<std::string> WsHost::lines() const {
    return splitLines(readFile(output_));
}

std::vector<std::string> WsHost::logs(const std::string& prefix) const {
    return testsupport::probeLogs(lines(), prefix);
}

std::vector<std::string> WsHost::errors() const {
    std::vector<std::string> result;
    for (const std::string& line : lines()) {
        // rfind with position 0 tests the start of the line only. The tag and its tab are 6
        // characters, so "error\tno protocol" yields "no protocol".
        if (line.rfind("error\t", 0) == 0) {
            result.push_back(line.substr(6));
        }
    }
    return result;
}

bool WsHost::waitLog(const std::string& prefix, std::chrono::milliseconds timeout) const {
    return testsupport::waitUntil([&] { return !logs(prefix).empty(); }, timeout);
}

bool WsHost::waitLine(const std::string& line, std::chrono::milliseconds timeout) const {
    return testsupport::waitUntil(
        [&] {
            // One snapshot is kept per poll because begin() and end() must come from the same
            // vector; two calls to lines() would give unrelated iterators.
            const std::vector<std::string> all = lines();
            return std::find(all.begin(), all.end(), line) != all.end();
        },
        timeout);
}

std::vector<std::string> WsHost::launchctl() const {
    return splitLines(readFile(root_ / "launchctl.log"));
}

format::Message request(const std::string& id, const std::string& method, const std::string& data) {
    format::Message message;
    message.id = id;
    message.module.type = "echo";
    message.module.version = "1.3.19.0";
    message.method.type = method;
    message.method.data = data;
    message.meta.format.type = "message";
    message.meta.format.version = "1.0.0.0";
    return message;
}

std::string text(const format::Message& message) {
    return json_dto::to_json(message);
}

format::Message reply(WsClient& client, WsClient::Duration timeout) {
    return json_dto::from_json<format::Message>(client.receiveText(timeout));
}

std::string dump(const WsHost& host) {
    return ::testing::PrintToString(host.lines());
}

void WsModuleTest::serve(const std::string& extraMeta) {
    host.start(WsHost::endpointConfig(port, extraMeta));
    ASSERT_TRUE(host.waitListening(port)) << dump(host);
}

// The next message received is taken as the answer, so the client must have no other reply
// outstanding. With the id "own" the handler has to return "ping own", which ties the result to
// this request.
void WsModuleTest::expectServed(WsClient& client, const std::string& id) {
    client.send(text(request(id, "echo", "ping " + id)));
    const format::Message answer = reply(client);
    EXPECT_EQ(answer.id, id);
    EXPECT_EQ(answer.code, "0");
    EXPECT_EQ(answer.method.result, "ping " + id);
}

}  // namespace korvo::plugin::test
