// The "ws" module loaded into the test process without a host session: interrupt() then stops the module alone, so
// the stop itself and run()'s return can be watched from here.
#include "shared/config.h"
#include "shared/json/binding.h"
#include "shared/message.h"
#include "shared/modules/module.h"
#include "shared/modules/protocol.h"
#include "testsupport/free_port.h"
#include "testsupport/log_capture.h"
#include "testsupport/tcp_client.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_until.h"
#include "testsupport/ws_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <QPluginLoader>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {

class Session;

namespace test {
namespace {

using std::chrono::milliseconds;
using testsupport::canConnect;
using testsupport::freePort;
using testsupport::LogCapture;
using testsupport::waitUntil;
using testsupport::WsClient;
using Severity = boost::log::trivial::severity_level;

// Whether the thread is blocked (asleep in the kernel), from its state in /proc.
bool asleep(pid_t task) {
    std::ifstream stat("/proc/self/task/" + std::to_string(task) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(") ");
    return task != 0 && end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// sockmod loaded from the build's modules folder and initialised without a session, on a temporary HOME.
class WsWithoutSession : public ::testing::Test {
protected:
    testsupport::TempDir home;
    LogCapture log;
    QPluginLoader loader{QString(KORVO_MODULES_DIR "/libsockmod") + KORVO_PLUGIN_SUFFIX};
    module::Module* module = nullptr;
    module::IProtocol* protocol = nullptr;
    std::uint16_t port = freePort();

    // Extra meta entries of the module's configuration (JSON objects, each followed by a comma).
    std::string extraMeta;

    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        module = module::toModule(loader.instance());
        ASSERT_NE(module, nullptr) << loader.errorString().toStdString();
        protocol = module->asProtocol();
        ASSERT_NE(protocol, nullptr);
        const std::string config =
            R"({"format":{"type":"ws","version":"1.3.19.0","category":"plugin","description":"d"},)"
            R"("meta":[)" +
            extraMeta + R"({"format":{"type":"ws","category":"protocol"},"data":"ws://localhost:)" +
            std::to_string(port) + R"("}]})";
        module->init(boost::weak_ptr<Session>(),
                     boost::make_shared<format::Config>(json_dto::from_json<format::Config>(config)));
    }

    void TearDown() override { loader.unload(); }
};

TEST_F(WsWithoutSession, InAndOutOutsideAConnectionAreRejected) {
    EXPECT_EQ(protocol->in(), nullptr);
    protocol->out(boost::make_shared<format::Message>());
    EXPECT_EQ(log.count(Severity::warning, "ws: stream is not initialized, in rejected"), 1);
    EXPECT_EQ(log.count(Severity::warning, "ws: stream is not initialized, out rejected"), 1);
    EXPECT_EQ(protocol->type(), "ws");
}

TEST_F(WsWithoutSession, AShortMessageStopsAcceptingAndRunReturnsOnceEveryConnectionHasEnded) {
    std::atomic<bool> returned{false};
    std::atomic<pid_t> runnerTask{0};
    std::thread runner([&] {
        runnerTask = ::gettid();
        try {
            protocol->run();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return canConnect(port); }));

    // Both connections reach their message loops (their handlers are built) before the stop arrives.
    const auto handlers = [&] { return log.count(Severity::info, "session: message handler start"); };
    WsClient bystander;
    ASSERT_EQ(bystander.connect(port), 101u);
    ASSERT_TRUE(waitUntil([&] { return handlers() == 1; }));
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    ASSERT_TRUE(waitUntil([&] { return handlers() == 2; }));
    client.send("x");

    ASSERT_TRUE(waitUntil([&] { return log.count(Severity::warning, "ws: interrupt") == 1; }));
    // The accept loop ends (the acceptor's close wakes a blocked accept, or the loop sees the stop first) and the
    // stopping connection is closed.
    EXPECT_TRUE(waitUntil([&] { return !canConnect(port); }));
    EXPECT_EQ(client.receive().kind, WsClient::Received::Kind::closed);

    // A connection blocked in its read keeps run() waiting until its client ends it: once the accept loop has logged
    // its cancelled accept, nothing is left for run() but to wait for its connections, so its thread must fall asleep
    // there rather than return.
    ASSERT_TRUE(waitUntil([&] { return log.texts("ws: exception, what: accept").size() == 1; }))
        << ::testing::PrintToString(log.texts());
    EXPECT_TRUE(waitUntil([&] { return returned || asleep(runnerTask.load()); }));
    EXPECT_FALSE(returned) << ::testing::PrintToString(log.texts());
    bystander.close();
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
    runner.join();

    // The stop happens once.
    protocol->interrupt();
    EXPECT_EQ(log.count(Severity::warning, "ws: interrupt"), 1);
}

TEST_F(WsWithoutSession, InterruptFromAnotherThreadWakesAnIdleAcceptLoop) {
    std::thread runner([&] {
        try {
            protocol->run();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    ASSERT_TRUE(waitUntil([&] { return canConnect(port); }));
    const auto started = std::chrono::steady_clock::now();
    protocol->interrupt();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(5000));
    EXPECT_EQ(log.count(Severity::warning, "ws: interrupt"), 1);
}

class WsWithLimits : public WsWithoutSession {
protected:
    WsWithLimits() {
        extraMeta = R"({"format":{"type":"ws","category":"protocol.limits"},"data":"upgrade=300 queue=2"},)";
    }
};

TEST_F(WsWithLimits, SilentAndSurplusConnectionsAreClosedWhileAClientIsServed) {
    std::thread runner([&] {
        try {
            protocol->run();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    ASSERT_TRUE(waitUntil([&] { return canConnect(port); }));
    // Silent sockets take the four threads and the two places in the queue; more are closed at once, and the
    // silent ones when their upgrade time is over.
    std::vector<std::unique_ptr<testsupport::TcpClient>> silent;
    for (int i = 0; i < 10; ++i) {
        silent.push_back(std::make_unique<testsupport::TcpClient>(port));
    }
    for (const auto& socket : silent) {
        EXPECT_TRUE(socket->waitClosed(milliseconds(5000)));
    }
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    // Without a session no handler answers, but the request is answered.
    format::Message request;
    request.id = "served";
    client.send(json_dto::to_json(request));
    const auto reply = json_dto::from_json<format::Message>(client.receiveText());
    EXPECT_EQ(reply.code, "20004");
    protocol->interrupt();
    client.close();
    runner.join();
}

}  // namespace
}  // namespace test
}  // namespace korvo::plugin
