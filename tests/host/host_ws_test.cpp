#include "host_fixture.h"

#include "shared/json/binding.h"
#include "shared/message.h"
#include "testsupport/ws_client.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace korvo::plugin::test
