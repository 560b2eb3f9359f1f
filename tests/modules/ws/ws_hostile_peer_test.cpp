// What a hostile or broken local peer can do to the "ws" module: silent sockets, clients that never read, floods of
// connections, requests whose replies would multiply, forged log lines, the stop while others are busy, and a client
// of another local account.
#include "shared/json/binding.h"
#include "shared/message.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/tcp_client.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_until.h"
#include "testsupport/ws_client.h"
#include "ws_host_fixture.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::test {
namespace {

using testsupport::TcpClient;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The "ws" dependency's limits setting with that data.
std::string limits(const std::string& data) {
    return R"({"format":{"type":"ws","category":"protocol.limits"},"data":")" + data + "\"}";
}

// An upgrade request as a client writes it; `headers` are further header lines, each ending in CRLF.
std::string upgradeRequest(const std::string& headers) {
    return "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           headers + "\r\n";
}

std::string hostHeader(std::uint16_t port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// One text frame as a client sends it: masked.
std::string clientFrame(const std::string& payload) {
    std::string frame(1, '\x81');
    const std::size_t size = payload.size();
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((size >> shift) & 0xFF);
        }
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < size; ++i) {
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return frame;
}

// Reads the upgrade response and then one whole server frame (unmasked, short or 16-bit length); its payload.
std::optional<std::string> responseAndFrame(TcpClient& client, std::string* status) {
    std::optional<std::string> bytes = client.receiveUntil("\r\n\r\n");
    if (!bytes) {
        return std::nullopt;
    }
    const std::size_t headerEnd = bytes->find("\r\n\r\n") + 4;
    *status = bytes->substr(0, bytes->find("\r\n"));
    std::string rest = bytes->substr(headerEnd);
    for (;;) {
        if (rest.size() >= 2) {
            std::size_t length = static_cast<unsigned char>(rest[1]) & 0x7F;
            std::size_t offset = 2;
            if (length == 126 && rest.size() >= 4) {
                length = (static_cast<std::size_t>(static_cast<unsigned char>(rest[2])) << 8) |
                         static_cast<unsigned char>(rest[3]);
                offset = 4;
            }
            if (length != 126 && rest.size() >= offset + length) {
                return rest.substr(offset, length);
            }
        }
        const std::optional<std::string> more = client.receive();
        if (!more || more->empty()) {
            return std::nullopt;
        }
        rest += *more;
    }
}

// The status line of the answer to a hand-written upgrade request.
std::string statusOf(std::uint16_t port, const std::string& request) {
    TcpClient client(port);
    client.send(request);
    const std::optional<std::string> answer = client.receiveUntil("\r\n");
    return answer ? answer->substr(0, answer->find("\r\n")) : std::string("<no answer>");
}

TEST_F(WsModuleTest, AFrameSentTogetherWithTheUpgradeRequestIsAnswered) {
    serve();
    TcpClient client(port);
    client.send(upgradeRequest(hostHeader(port)) + clientFrame(text(request("early", "echo", "with the upgrade"))));
    std::string status;
    const std::optional<std::string> payload = responseAndFrame(client, &status);
    EXPECT_EQ(status, "HTTP/1.1 101 Switching Protocols");
    ASSERT_TRUE(payload) << dump(host);
    const auto answer = json_dto::from_json<format::Message>(*payload);
    EXPECT_EQ(answer.id, "early");
    EXPECT_EQ(answer.method.result, "with the upgrade");
}

TEST_F(WsModuleTest, TwoHostOrOriginHeadersAndAHostPortBeyondRangeAreRefused) {
    serve();
    const std::string host = hostHeader(port);
    EXPECT_EQ(statusOf(port, upgradeRequest(host + "Host: evil.example\r\n")), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(
        statusOf(port, upgradeRequest(host + "Origin: chrome-extension://abc\r\nOrigin: https://evil.example\r\n")),
        "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusOf(port, upgradeRequest("Host: localhost:99999\r\n")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusOf(port, upgradeRequest(host + "Origin: chrome-extension://abc\r\n")),
              "HTTP/1.1 101 Switching Protocols");

    const std::string p = std::to_string(port);
    EXPECT_EQ(this->host.logs("ws: host rejected: "),
              (std::vector<std::string>{"ws: host rejected: 127.0.0.1:" + p + ", evil.example",
                                        "ws: host rejected: localhost:99999"}))
        << dump(this->host);
    EXPECT_EQ(this->host.logs("ws: origin rejected: "),
              std::vector<std::string>{"ws: origin rejected: chrome-extension://abc, https://evil.example"});
}

// A native client of another local account (no Origin, a good Host) is closed before its upgrade is read, while the
// user's own connection beside it is served.
TEST_F(WsModuleTest, AClientOfAnotherAccountIsClosedBeforeItsUpgrade) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a client as another account";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    serve();
    WsClient own;
    ASSERT_EQ(own.connect(port), 101u);

    // Bash's /dev/tcp as "nobody": it sends the upgrade request and prints whatever comes back until the host ends
    // the connection.
    const testsupport::TempDir folder;
    testsupport::ChildOptions options(folder.path() / "answer");
    options.errorsToOutput = false;
    options.errors = folder.path() / "errors";
    options.noInput = true;
    options.workingDirectory = "/";
    testsupport::ChildProcess other;
    const std::string script =
        R"(exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 3; printf %s "$2" >&3; exec timeout 10 cat <&3)";
    ASSERT_EQ(other.start("/usr/bin/setpriv",
                          {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/bash", "-c", script, "other",
                           std::to_string(port), upgradeRequest(hostHeader(port))},
                          {}, options),
              0);
    const std::optional<testsupport::ExitStatus> ended = other.wait(std::chrono::seconds(30));
    ASSERT_TRUE(ended) << dump(host);
    EXPECT_NE(ended->exitCode, 3) << testsupport::readFile(options.errors);
    EXPECT_NE(ended->exitCode, 124) << "the host kept the connection open";
    EXPECT_EQ(testsupport::readFile(options.output), "");
    // (The probe that waited for the port to listen had closed its end before it was accepted: "unknown".)
    const std::string rejected = "ws: peer of another user rejected: uid ";
    ASSERT_TRUE(host.waitLog(rejected)) << dump(host);
    EXPECT_EQ(host.logs(rejected), std::vector<std::string>{rejected + std::to_string(nobody->pw_uid)});

    expectServed(own, "own");
    WsClient again;
    ASSERT_EQ(again.connect(port), 101u);
    expectServed(again, "again");
    EXPECT_EQ(host.logs(rejected).size(), 1u) << dump(host);
}

TEST_F(WsModuleTest, SilentSocketsAreClosedWhenTheirUpgradeTimeIsOver) {
    serve(limits("upgrade=1000"));
    // Four connections hold every connection thread: three say nothing, one stops inside its request.
    std::vector<std::unique_ptr<TcpClient>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<TcpClient>(port));
    }
    silent.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    WsClient fifth;
    EXPECT_EQ(fifth.connect(port, {}, milliseconds(8000)), 101u) << dump(host);
    expectServed(fifth, "fifth");
    for (const auto& socket : silent) {
        EXPECT_TRUE(socket->waitClosed(milliseconds(3000)));
    }
}

TEST_F(WsModuleTest, AClientThatNeverReadsIsClosedWhenItsWritesStall) {
    serve(limits("writeStall=1000"));
    // Four clients with small receive buffers ask for an 8 MB reply each and read none of it.
    std::vector<std::unique_ptr<TcpClient>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<TcpClient>(port, 4096));
        stalled.back()->send(upgradeRequest(hostHeader(port)) + clientFrame(text(request("big", "fill", "8000000"))));
    }
    // Each thread builds its 8 MB reply before its writes can stall: with four at once under the sanitizers on two
    // busy cores that alone took over 10 s, so the deadlines are generous; they only bound a failure.
    WsClient fifth;
    EXPECT_EQ(fifth.connect(port, {}, milliseconds(40000)), 101u) << dump(host);
    expectServed(fifth, "fifth");
    // The fifth took the first thread set free; the others follow.
    const auto timedOut = [this] {
        std::size_t count = 0;
        for (const std::string& line : host.logs("ws: connection lost, what: ")) {
            count += line.find("timed out") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    while (timedOut() < 4 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(timedOut(), 4u) << dump(host);
}

TEST_F(WsModuleTest, AnIdlePeerIsPingedALiveOneStaysADeadOneIsClosed) {
    serve(limits("idle=400 pong=400"));
    WsClient live;
    ASSERT_EQ(live.connect(port), 101u);
    // Dead: upgraded, then it answers nothing.
    TcpClient dead(port);
    dead.send(upgradeRequest(hostHeader(port)));
    ASSERT_TRUE(dead.receiveUntil("\r\n\r\n"));
    // The live client's pending read answers the pings meanwhile.
    EXPECT_EQ(live.receive(milliseconds(2000)).kind, WsClient::Received::Kind::timeout);
    EXPECT_TRUE(dead.waitClosed(milliseconds(3000)));
    expectServed(live, "alive");
}

TEST_F(WsModuleTest, ConnectionsBeyondTheWaitingQueueAreClosedAtOnce) {
    serve(limits("queue=2"));
    std::array<WsClient, 4> busy;
    for (WsClient& client : busy) {
        ASSERT_EQ(client.connect(port), 101u);
    }
    std::array<WsClient, 2> waiting;
    for (WsClient& client : waiting) {
        client.open(port);
        client.beginHandshake();
    }
    EXPECT_EQ(waiting[0].awaitHandshake(milliseconds(500)), std::nullopt);
    // A flood beyond them is closed at once instead of holding descriptors.
    std::vector<std::unique_ptr<TcpClient>> flood;
    for (int i = 0; i < 50; ++i) {
        flood.push_back(std::make_unique<TcpClient>(port));
    }
    for (const auto& socket : flood) {
        EXPECT_TRUE(socket->waitClosed(milliseconds(2000)));
    }
    EXPECT_EQ(host.logs("ws: every connection thread is busy").size(), 1u) << dump(host);
    // The waiting ones are served as threads come free.
    busy[0].close();
    busy[1].close();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        EXPECT_EQ(waiting[i].awaitHandshake(), std::optional<unsigned>(101u));
        expectServed(waiting[i], "waited " + std::to_string(i));
    }
}

TEST_F(WsModuleTest, AFloodOfConnectionsCannotExhaustTheDescriptors) {
    // A process with few descriptors to spare: a flood that queued every connection would run it out.
    host.start(WsHost::endpointConfig(port), {"max-files=40"});
    ASSERT_TRUE(host.waitListening(port)) << dump(host);
    std::vector<std::unique_ptr<TcpClient>> flood;
    for (int i = 0; i < 100; ++i) {
        flood.push_back(std::make_unique<TcpClient>(port));
    }
    // The flood has reached the connection queue's limit, so the host has had to refuse some of it.
    ASSERT_TRUE(host.waitLog("ws: every connection thread is busy")) << dump(host);
    flood.clear();
    ASSERT_EQ(host.wait(milliseconds(0)), std::nullopt) << dump(host);
    // The host may still be working off the flood's backlog, refusing at once what does not fit: it must come back
    // to serving, not necessarily on the very next connection.
    std::unique_ptr<WsClient> after;
    const bool served = testsupport::waitUntil([&] {
        auto client = std::make_unique<WsClient>();
        try {
            if (client->connect(port) != 101u) {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
        after = std::move(client);
        return true;
    });
    ASSERT_TRUE(served) << dump(host);
    expectServed(*after, "after");
}

TEST_F(WsModuleTest, RepliesNeverMultiplyEchoedTextsBeyondTheLimit) {
    serve();
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    // An error reply that would repeat the 3 MiB frame it echoes in each of its pieces is refused with 20023.
    format::Message echoed = request("echoed", "runtimeError", std::string(3 * 1048576, 'd'));
    echoed.meta.data["messageContent"] = "";
    client.send(text(echoed), milliseconds(30000));
    const std::string refused = client.receiveText(milliseconds(30000));
    EXPECT_LT(refused.size(), 65536u);
    const auto answer = json_dto::from_json<format::Message>(refused);
    EXPECT_EQ(answer.id, "echoed");
    EXPECT_EQ(answer.code, "20023");
    expectServed(client, "next");
}

// A 4 MiB id, module or method cannot be answered within the limit at all, not even by an error, since every piece
// of the reply repeats it. The client is told so at once by a close frame with the code "too big", where it waited
// with its connection open for a reply that never came; the host serves the other clients and new ones.
TEST_F(WsModuleTest, ARequestThatNoReplyCanAnswerIsClosedWithACode) {
    serve();
    WsClient bystander;
    ASSERT_EQ(bystander.connect(port), 101u);
    const std::string huge(4 * 1048576, 'i');
    format::Message byModule = request("module", "echo", "");
    byModule.module.type = huge;
    const std::pair<const char*, format::Message> cases[] = {
        {"id", request(huge, "nomethod", "")},
        {"module", byModule},
        {"method", request("method", huge, "")},
    };
    // Reading and measuring 4 MiB takes the sanitizer build about 8 s on a busy machine; the connection stayed open
    // without end.
    const milliseconds answerLimit(30000);
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        WsClient client;
        ASSERT_EQ(client.connect(port), 101u);
        client.send(text(message), milliseconds(30000));
        const WsClient::Received received = client.receive(answerLimit);
        EXPECT_EQ(received.kind, WsClient::Received::Kind::closed) << received.text.substr(0, 200);
        EXPECT_EQ(received.closeCode, 1009);
        EXPECT_EQ(received.closeReason, "no reply fits the limit");
        expectServed(bystander, std::string("bystander after ") + name);
    }
    WsClient next;
    ASSERT_EQ(next.connect(port), 101u);
    expectServed(next, "next");
}

TEST_F(WsModuleTest, RequestTextsCannotForgeLogLines) {
    serve();
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    format::Message forged = request("f\nlog\twarning\tws: interrupt", "no\r\nmethod", "");
    forged.mode = "debug";
    client.send(text(forged));
    EXPECT_EQ(reply(client).code, "20005");
    expectServed(client, "after");
    EXPECT_TRUE(host.logs("ws: interrupt").empty()) << dump(host);
    EXPECT_EQ(host.logs("session: handle message: id: f\\nlog").size(), 1u) << dump(host);
    EXPECT_EQ(host.logs("session: exception handler: unsupported method \"no\\r\\nmethod\"").size(), 1u);
}

// Counts the lines of sanitizer reports in the host's output.
std::vector<std::string> sanitizerReports(const WsHost& host) {
    std::vector<std::string> reports;
    for (const std::string& line : host.lines()) {
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                                 "runtime error:", "SUMMARY: "}) {
            if (line.find(mark) != std::string::npos) {
                reports.push_back(line);
            }
        }
    }
    return reports;
}

TEST(WsModuleShutdown, TheShortMessageStopsCleanlyWhileOtherClientsAreBusy) {
    WsHost host;
    const std::uint16_t port = freePort();
    host.start(WsHost::endpointConfig(port));
    ASSERT_TRUE(host.waitListening(port)) << dump(host);
    WsClient stopper;
    ASSERT_EQ(stopper.connect(port), 101u);
    // A handler whose statics take a while to go at exit keeps the end of the process open long enough for the
    // busy connections to come back from their methods.
    stopper.send(text(request("slow", "slowExit", "1500")));
    ASSERT_EQ(reply(stopper).code, "0");

    std::atomic<int> answered{0};
    std::vector<std::thread> busy;
    for (int i = 0; i < 3; ++i) {
        busy.emplace_back([port, i, &answered] {
            WsClient client;
            try {
                if (client.connect(port) != 101u) {
                    return;
                }
                for (int k = 0;; ++k) {
                    client.send(text(request(std::to_string(i) + "." + std::to_string(k), "sleep", "300")));
                    if (client.receive().kind != WsClient::Received::Kind::message) {
                        return;
                    }
                    ++answered;
                }
            } catch (const WsClient::Error&) {
                // the host has ended
            }
        });
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (answered < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    stopper.send("x");
    const std::optional<int> code = host.wait();
    for (std::thread& thread : busy) {
        thread.join();
    }
    EXPECT_EQ(code, std::optional<int>(0)) << dump(host);
    // Any sanitizer report fails the stop, whatever the exit code says.
    EXPECT_EQ(sanitizerReports(host), std::vector<std::string>()) << dump(host);
}

}  // namespace
}  // namespace korvo::plugin::test
