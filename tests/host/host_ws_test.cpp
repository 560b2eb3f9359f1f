#include "host_fixture.h"

#include "shared/json/binding.h"
#include "shared/message.h"
#include "testsupport/files.h"
#include "testsupport/free_port.h"
#include "testsupport/wait_until.h"
#include "testsupport/ws_client.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::plugin::test {
namespace {

using testsupport::WsClient;

format::Message request(const std::string& id, const std::string& data) {
    format::Message message;
    message.id = id;
    message.module.type = "echo";
    message.module.version = "1.3.19.0";
    message.method.type = "echo";
    message.method.data = data;
    message.meta.format.type = "message";
    message.meta.format.version = "1.0.0.0";
    return message;
}

// Sends a request and checks the reply of the echo handler as the host stamps it.
void expectAnswered(WsClient& client, const std::string& id) {
    client.send(json_dto::to_json(request(id, "ping " + id)));
    const auto reply = json_dto::from_json<format::Message>(client.receiveText());
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.code, "0");
    EXPECT_EQ(reply.error, "");
    EXPECT_EQ(reply.method.result, "ping " + id);
    EXPECT_TRUE(std::any_of(reply.meta.routes.begin(), reply.meta.routes.end(),
                            [](const auto& route) { return route.node == "plugin"; }));
    EXPECT_NE(reply.meta.userAgent.find(R"("process":"korvo-host")"), std::string::npos) << reply.meta.userAgent;
    EXPECT_EQ(reply.meta.protocol.type, "ws");
    EXPECT_EQ(reply.meta.protocol.version, "1.3.19.0");
    EXPECT_EQ(reply.meta.protocol.description, "provides communication plugin-plugin.extension via websockets");
}

// A start that never listens (the endpoint is not on this machine) leaves no host behind, and the failure says why
// with what the host wrote.
TEST(HostStartFailure, IsStoppedAndExplainedWithTheHostsOwnWords) {
    HostRun host;
    const std::uint16_t port = freePort();
    std::string config = HostRun::userConfig(port);
    const std::string local = "ws://localhost:";
    ASSERT_NE(config.find(local), std::string::npos);
    config.replace(config.find(local), local.size(), "ws://192.0.2.1:");
    host.writeUserConfig(config);
    host.start({"-P", "ws"});
    // The refusal is logged before anything could listen: wait for it, as long as a busy machine needs, so that the
    // explanation below is never cut short; a host that hangs before it still fails at the bound.
    const std::string words = "ws endpoint is not a loopback address: 192.0.2.1";
    const auto wrote = [&host](const std::string& text) {
        std::string all = host.dump();
        for (const auto& log : host.logFiles()) {
            all += readFile(log);
        }
        return all.find(text) != std::string::npos;
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return wrote(words); }, std::chrono::seconds(60))) << host.dump();
    const std::chrono::seconds waited(1);
    ASSERT_FALSE(host.waitListening(port, waited)) << host.dump();
    const std::string why = host.startFailure(port, waited);
    EXPECT_EQ(host.pid(), 0) << "the host still runs";
    EXPECT_EQ(why.rfind("the host ", 0), 0u) << why;
    EXPECT_NE(why.find(words), std::string::npos) << why;
}

// Each option list serves ws on the port of the user configuration, and a short message stops the host.
struct WsStart {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const WsStart& start, std::ostream* out) {
    *out << start.name;
}

class HostWsTest : public ::testing::TestWithParam<WsStart> {};

TEST_P(HostWsTest, ServesUntilTheShortMessage) {
    HostRun host;
    const std::uint16_t port = freePort();
    host.writeUserConfig(HostRun::userConfig(port));
    host.start(GetParam().arguments);
    ASSERT_TRUE(host.waitListening(port)) << host.dump();

    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    expectAnswered(client, "r1");
    expectAnswered(client, "r2");

    EXPECT_EQ(
        host.messages("core: set meta ").back(),
        R"(core: set meta {"format":{"type":"ws","version":"","category":"protocol","description":""},"data":""})");
    EXPECT_EQ(host.messages("protocol: thread ").size(), 1u);

    client.send("x");
    ASSERT_EQ(host.wait(), 0) << host.dump();
    EXPECT_EQ(host.launchctl(), std::vector<std::string>{"unload /Library/LaunchAgents/korvo.plugin.plist"});
}

INSTANTIATE_TEST_SUITE_P(Host, HostWsTest,
                         ::testing::Values(WsStart{"ProtocolOption", {"-P", "ws"}},
                                           WsStart{"ParentWindowAndProtocol", {"-p", "7", "--protocol", "ws"}},
                                           WsStart{"RequestAndProtocol", {"-r", "request.json", "-P", "ws"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second edition's staged host starts from its own default configuration: category "tavrin.plugin", port 9001,
// its own launch agent, and the translation beside it.
TEST(HostSecondEditionTest, ServesOnItsOwnPortWithItsCategory) {
    constexpr std::uint16_t port = 9001;
    if (testsupport::canConnect(port)) {
        GTEST_SKIP() << "something else listens on port 9001";
    }
    HostRun::Layout layout;
    layout.executable = "tavrin-host";
    layout.secondEdition = true;
    HostRun host(layout);
    host.start({"-P", "ws"});
    ASSERT_TRUE(host.waitListening(port)) << host.dump();

    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    client.send(json_dto::to_json(request("t1", "ping t1")));
    const auto reply = json_dto::from_json<format::Message>(client.receiveText());
    EXPECT_EQ(reply.code, "0");
    EXPECT_EQ(reply.method.result, "ping t1");
    EXPECT_NE(reply.meta.userAgent.find(R"("process":"tavrin-host")"), std::string::npos) << reply.meta.userAgent;

    const auto start = host.messages("core: start, category: ");
    ASSERT_EQ(start.size(), 1u) << host.dump();
    EXPECT_EQ(start.front().rfind("core: start, category: tavrin.plugin, version: 1.3.19.0, ", 0), 0u);
    EXPECT_NE(readFile(host.userConfigFile()).find(R"("data":"ws://localhost:9001")"), std::string::npos);
    EXPECT_TRUE(host.messages("translator: ").empty()) << host.dump();

    client.send("x");
    ASSERT_EQ(host.wait(), 0) << host.dump();
    EXPECT_EQ(host.launchctl(), std::vector<std::string>{"unload /Library/LaunchAgents/tavrin.plugin.plist"});
}

// File names stay UTF-8 after start-up chose its locale codec: a host installed in a Cyrillic folder, with a Cyrillic
// HOME, finds its modules, its translation and its style sheet, answers a request file with a Cyrillic name and
// serves over WebSocket.
TEST(HostCyrillicFoldersTest, ServesFromACyrillicInstallFolderAndHome) {
    HostRun::Layout layout;
    layout.folderPrefix = "хост-Иван-";
    HostRun host(layout);
    ASSERT_NE(host.dataDir().string().find("хост-Иван-"), std::string::npos);
    const std::uint16_t port = freePort();
    host.writeUserConfig(HostRun::userConfig(port));

    const boost::filesystem::path file = host.root() / "запрос.json";
    testsupport::writeFile(file, json_dto::to_json(request("c1", "привет")));
    ASSERT_EQ(host.runToEnd({"-r", file.string()}), 0) << host.dump();
    const auto singleShot = host.messages("core: singleshot ");
    ASSERT_EQ(singleShot.size(), 1u) << host.dump();
    const auto answered = json_dto::from_json<format::Message>(singleShot.front().substr(17));
    EXPECT_EQ(answered.code, "0") << singleShot.front();
    EXPECT_EQ(answered.method.result, "привет");
    EXPECT_TRUE(host.messages("translator: ").empty()) << host.dump();
    EXPECT_EQ(readFile(host.dataDir() / "style.css.user"), readFile(host.prefix() / "Resources" / "style.css"));

    host.start({"-P", "ws"});
    ASSERT_TRUE(host.waitListening(port)) << host.dump();
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    expectAnswered(client, "c2");
    client.send("x");
    ASSERT_EQ(host.wait(), 0) << host.dump();
}

// A request to stop (launchd's SIGTERM when the user logs out, a kill) ends the serving host by that signal on its
// event loop, well before the hard end, with its log written out.
TEST(HostStopTest, ARequestToStopEndsTheServingHostWithItsLogWritten) {
    HostRun host;
    const std::uint16_t port = freePort();
    host.writeUserConfig(HostRun::userConfig(port));
    host.start({"-P", "ws"});
    ASSERT_TRUE(host.waitListening(port)) << host.dump();
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    expectAnswered(client, "last");

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    ASSERT_EQ(host.wait(std::chrono::seconds(20)), -1) << host.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    std::string log;
    for (const boost::filesystem::path& file : host.logFiles()) {
        log += readFile(file);
    }
    EXPECT_NE(log.find("}: session: handle message: id: last, "), std::string::npos) << log;
}

TEST(HostWsParallelTest, TwoHostsServeSideBySide) {
    HostRun first;
    HostRun second;
    const std::uint16_t firstPort = freePort();
    const std::uint16_t secondPort = freePort();
    first.writeUserConfig(HostRun::userConfig(firstPort));
    second.writeUserConfig(HostRun::userConfig(secondPort));
    first.start({"-P", "ws"});
    second.start({"-P", "ws"});
    ASSERT_TRUE(first.waitListening(firstPort)) << first.dump();
    ASSERT_TRUE(second.waitListening(secondPort)) << second.dump();
    WsClient a;
    WsClient b;
    ASSERT_EQ(a.connect(firstPort), 101u);
    ASSERT_EQ(b.connect(secondPort), 101u);
    expectAnswered(a, "a1");
    expectAnswered(b, "b1");
    expectAnswered(a, "a2");
}

// The soft limit of open files in a process's limits table (/proc/<pid>/limits); 0 when it cannot be read.
unsigned long long softOpenFileLimit(pid_t pid) {
    for (const std::string& line : splitLines(readFile("/proc/" + std::to_string(pid) + "/limits"))) {
        // "Max open files            256                  1048576              files"
        const std::string name = "Max open files";
        if (line.rfind(name, 0) == 0) {
            return std::strtoull(line.c_str() + name.size(), nullptr, 10);
        }
    }
    return 0;
}

// Started with the 256 open files macOS gives a process (a signing dialog keeps one for each document it shows), the
// host raises its soft limit to what the system allows it.
TEST(HostOpenFileLimitTest, TheHostRaisesItsSoftLimitAtStart) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 256) {
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    }
    HostRun host;
    const std::uint16_t port = freePort();
    host.writeUserConfig(HostRun::userConfig(port));
    // The host inherits the lowered limit.
    const rlimit lowered{256, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    host.start({"-P", "ws"});
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(host.waitListening(port)) << host.dump();
    EXPECT_EQ(softOpenFileLimit(host.pid()), before.rlim_max);
    host.stop();
}

}  // namespace
}  // namespace korvo::plugin::test
