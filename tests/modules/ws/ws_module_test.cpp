/*
 * Drives the websocket module end to end: a host runs it on a loopback port, websocket clients
 * talk to it, and the checks read the replies, the host's log lines and its exit code. Tests built
 * on the fixture call serve(), or start the host themselves, before connecting; the stop and
 * failure tests build their own host for a run that is expected to end. Replies are read before
 * the log is compared, and where a log line may come late the test waits for it first. Several
 * tests keep a second connection open to show that trouble on one connection leaves the others
 * served.
 */
#include "shared/json/binding.h"
#include "shared/message.h"
#include "testsupport/deep_json.h"
#include "testsupport/wait_until.h"
#include "testsupport/ws_client.h"
#include "ws_host_fixture.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/error.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvo::plugin::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST_F(WsModuleTest, RequestsAndRepliesTravelOverOneConnection) {
    serve();
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);

    // The bytes after "hello " are three UTF-8 characters of two bytes each, so the echo also
    // shows that text beyond ASCII comes back unchanged.
    format::Message first = request("r1", "echo", "hello \xD0\x9C\xD0\xB8\xD1\x80");
    first.mode = "debug";
    // The key is present with an empty value, and the reply fills it with the request text. The
    // second request leaves the key out, and its reply must not have it either.
    first.meta.data["messageContent"] = "";
    // A protocol type other than the module's own, so that a reply which merely copied the
    // request's meta would fail the check for "ws" below.
    first.meta.protocol.type = "nmh";
    // Kept as the exact text sent, because both messageContent and the "ws: receive: " log line
    // are compared with it character by character.
    const std::string sent = text(first);
    client.send(sent);
    const format::Message answer = reply(client);
    EXPECT_EQ(answer.id, "r1");
    EXPECT_EQ(answer.code, "0");
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.method.result, "hello \xD0\x9C\xD0\xB8\xD1\x80");
    EXPECT_EQ(answer.meta.content.transferEncoding, "binary");
    // The module's own format record names the protocol of every reply.
    EXPECT_EQ(answer.meta.protocol.type, "ws");
    EXPECT_EQ(answer.meta.protocol.version, "1.3.19.0");
    EXPECT_EQ(answer.meta.protocol.category, "plugin");
    EXPECT_EQ(answer.meta.protocol.description, "provides communication plugin-plugin.extension via websockets");
    // The request asked for the received text.
    EXPECT_EQ(answer.meta.data.at("messageContent"), sent);
    EXPECT_TRUE(std::any_of(answer.meta.routes.begin(), answer.meta.routes.end(),
                            [](const auto& route) { return route.node == "plugin"; }));

    // A failing method answers with its error and the connection goes on.
    client.send(text(request("r2", "runtimeError", "boom")));
    const format::Message failed = reply(client);
    EXPECT_EQ(failed.id, "r2");
    EXPECT_EQ(failed.code, "20001");
    EXPECT_EQ(failed.error, "boom");
    EXPECT_EQ(failed.meta.protocol.type, "ws");
    EXPECT_EQ(failed.meta.data.count("messageContent"), 0u);
    // The debug mode compares case-sensitively.
    format::Message capitalised = request("r3", "echo", "quiet");
    capitalised.mode = "Debug";
    client.send(text(capitalised));
    EXPECT_EQ(reply(client).method.result, "quiet");
    expectServed(client, "r4");

    // The log is read apart from the socket, so having the reply in hand does not prove that its
    // line can be seen yet; hence the wait.
    ASSERT_TRUE(host.waitLog("ws: send: ")) << dump(host);
    // Four requests or more have gone through by now, yet one receive line is expected: the
    // lower-case "debug" of the first request switches logging on for that message, not for the
    // connection.
    EXPECT_EQ(host.logs("ws: receive: "), std::vector<std::string>{"ws: receive: " + sent});
    const std::vector<std::string> sends = host.logs("ws: send: ");
    ASSERT_EQ(sends.size(), 1u) << dump(host);
    // The prefix "ws: send: " is 10 characters long, and the rest is the reply as JSON. Comparing
    // parsed messages rather than text keeps the check free of how the JSON is laid out.
    EXPECT_EQ(json_dto::from_json<format::Message>(sends.front().substr(10)), answer);
    EXPECT_EQ(host.logs("ws: address: "),
              std::vector<std::string>{"ws: address: 127.0.0.1, port: " + std::to_string(port)});
}

// Shows the limit from both sides: four sessions make progress together, and a fifth gets no
// handshake answer until one of them ends.
TEST_F(WsModuleTest, FourConnectionsAreServedAtOnceAndAFifthWaitsForAFreeThread) {
    serve();
    std::array<WsClient, 4> clients;
    for (WsClient& client : clients) {
        ASSERT_EQ(client.connect(port), 101u);
    }
    // Four slow requests run side by side.
    const auto started = Clock::now();
    // All requests go out before the first reply is read. Sending and reading in one loop would
    // make the client itself run them one after another, whatever the module does.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i].send(text(request("s" + std::to_string(i), "sleep", "2000")));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const format::Message answer = reply(clients[i]);
        EXPECT_EQ(answer.id, "s" + std::to_string(i));
        EXPECT_EQ(answer.code, "0");
    }
    // One after another they would take 8 s.
    EXPECT_LT(Clock::now() - started, milliseconds(6000));

    WsClient fifth;
    // Connecting and upgrading are separate steps here, so that the upgrade request can stay
    // pending while the test watches it.
    fifth.open(port);
    fifth.beginHandshake();
    EXPECT_EQ(fifth.awaitHandshake(milliseconds(1500)), std::nullopt);
    clients[0].close();
    // Waits on the same handshake that had no answer for 1500 ms. No second request is sent, so
    // the waiting connection was held and not dropped.
    EXPECT_EQ(fifth.awaitHandshake(), std::optional<unsigned>(101u));
    expectServed(fifth, "f1");
    expectServed(clients[1], "c1");
}

TEST_F(WsModuleTest, FragmentedAndChunkedRequestsAreJoinedAndALargeReplyIsSplit) {
    serve();
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);

    // One WebSocket message in many frames.
    client.sendFragmented(text(request("frag", "echo", std::string(5000, 'f'))), 7);
    const format::Message joined = reply(client);
    EXPECT_EQ(joined.id, "frag");
    EXPECT_EQ(joined.method.result, std::string(5000, 'f'));

    // One request in three numbered chunks: only the last one is answered.
    const std::vector<std::string> pieces{"abc", "def", "ghi"};
    // The pieces share one id and are numbered from 1: "1", "2" and "3" of "3". A reply to the
    // first piece alone would carry "abc" and fail the check of the whole text.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        format::Message chunk = request("chunked", "echo", pieces[i]);
        chunk.meta.chunk = std::to_string(i + 1);
        chunk.meta.chunks = "3";
        client.send(text(chunk));
    }
    const format::Message whole = reply(client);
    EXPECT_EQ(whole.id, "chunked");
    EXPECT_EQ(whole.code, "0");
    EXPECT_EQ(whole.method.result, "abcdefghi");

    // A reply of 1 MiB or more comes back as numbered pieces.
    std::string data;
    // Counting up, "0,1,2,...", makes the text differ from place to place, so a lost, repeated or
    // swapped piece shows in the final comparison. The size ends just past 1500000 bytes, between
    // 1 MiB (1048576) and 2 MiB (2097152), hence the two pieces expected.
    for (int i = 0; data.size() < 1500000; ++i) {
        data += std::to_string(i) + ",";
    }
    client.send(text(request("large", "echo", data)));
    const format::Message head = reply(client);
    // Must hold before the tail is read: with a single reply there would be no second message to
    // receive.
    ASSERT_EQ(head.meta.chunks, "2") << head.meta.chunk;
    EXPECT_EQ(head.meta.chunk, "1");
    const format::Message tail = reply(client);
    EXPECT_EQ(tail.meta.chunk, "2");
    EXPECT_EQ(tail.id, "large");
    EXPECT_EQ(head.meta.protocol.type, "ws");
    EXPECT_EQ(tail.meta.protocol.type, "ws");
    EXPECT_EQ(head.method.result + tail.method.result, data);
}

// A browser drops the whole connection on a text frame that is not UTF-8. A lone low surrogate escaped in a request
// comes out of the JSON reader as three bytes that no UTF-8 text holds; a reply that echoes them, in its result or
// in its error, goes out as a binary frame, and the connection goes on.
TEST_F(WsModuleTest, RepliesThatAreNotUtf8GoOutAsBinaryFramesAndOthersAsText) {
    serve();
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    // U+DC00 written in the three-byte UTF-8 pattern: its bits split as 1101, 110000 and 000000,
    // which gives ED, B0 and 80. UTF-8 forbids surrogates, so the sequence is invalid although its
    // shape is regular.
    const std::string surrogate = "\xED\xB0\x80";
    // The rows run in order over one connection. The last one is plain text again, which shows
    // that a binary reply does not leave the connection in binary mode. In the "result" row the
    // literal is split after \x01, because a following b would be read as a further hex digit.
    const struct {
        const char* id;
        const char* method;
        std::string data;  // "\x01" stands for the escaped surrogate
        bool binary;
        std::string result;
        std::string error;
    } cases[] = {
        {"utf8", "echo", "hello \xD0\x9C\xD0\xB8\xD1\x80 \xF0\x9F\x98\x80", false,
         "hello \xD0\x9C\xD0\xB8\xD1\x80 \xF0\x9F\x98\x80", ""},
        {"result", "echo",
         "a\x01"
         "b",
         true, "a" + surrogate + "b", ""},
        {"error", "runtimeError", "bad \x01", true, "", "bad " + surrogate},
        {"after", "echo", "still text", false, "still text", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::string sent = text(request(c.id, c.method, c.data));
        const auto marker = sent.find("\\u0001");
        if (marker != std::string::npos) {
            sent.replace(marker, 6, "\\udc00");
        }
        client.send(sent);
        const WsClient::Received received = client.receive();
        // Stops here if the connection closed, since there would be no text to parse below.
        ASSERT_EQ(received.kind, WsClient::Received::Kind::message) << received.error.message() << "\n" << dump(host);
        EXPECT_EQ(received.binary, c.binary);
        const auto answer = json_dto::from_json<format::Message>(received.text);
        EXPECT_EQ(answer.id, c.id);
        EXPECT_EQ(answer.method.result, c.result);
        EXPECT_EQ(answer.error, c.error);
    }
}

struct StopCase {
    const char* name;
    std::string bytes;
    bool binary;
};

// The length decides, not the content: "{}" is valid JSON and still stops the service, while the
// longer "[1,2,3]" in the malformed cases closes just its own connection. Text and binary frames
// are treated alike.
TEST(WsModuleStop, AMessageOfTwoBytesOrFewerStopsTheServiceAndTheSession) {
    const std::vector<StopCase> cases{
        {"empty text", "", false}, {"one byte", "x", false}, {"two bytes", "{}", false}, {"binary", "\x01\x02", true}};
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host and port for each case, because every case ends with the host's exit.
        WsHost host;
        const std::uint16_t port = freePort();
        host.start(WsHost::endpointConfig(port));
        ASSERT_TRUE(host.waitListening(port)) << dump(host);
        // Stays connected and silent while the other client sends the stop message, so the exit
        // must not wait for open sessions to finish.
        WsClient bystander;
        ASSERT_EQ(bystander.connect(port), 101u);
        WsClient client;
        ASSERT_EQ(client.connect(port), 101u);
        if (c.binary) {
            client.sendBinary(c.bytes);
        } else {
            client.send(c.bytes);
        }
        EXPECT_EQ(host.wait(), std::optional<int>(0)) << dump(host);
        // One interrupt line is expected although two sessions were open.
        EXPECT_EQ(host.logs("ws: interrupt"), std::vector<std::string>{"ws: interrupt"}) << dump(host);
        const std::vector<std::string> launchctl = host.launchctl();
        ASSERT_EQ(launchctl.size(), 1u) << dump(host);
        // rfind with position 0 looks at the start of the string alone, so this is a "starts with"
        // test. What follows "unload " is left open.
        EXPECT_EQ(launchctl.front().rfind("unload ", 0), 0u) << launchctl.front();
        EXPECT_TRUE(host.errors().empty()) << dump(host);
    }
}

// One upgrade attempt and the HTTP status it must get: 101 when the upgrade is accepted, 403 when
// it is refused. An origin of nullopt stands for a request without that header.
struct AccessCase {
    std::optional<std::string> origin;
    // Host header: nullopt leaves it out, "" is 127.0.0.1:<port>, "<port>" in the text is replaced.
    std::optional<std::string> host;
    unsigned status;
};

// Fills in the port, which is known only at run time: with port 8123, "localhost:<port>" becomes
// "localhost:8123". A text without the placeholder and nullopt come back as they are, so a
// left-out header stays left out.
std::optional<std::string> withPort(std::optional<std::string> host, std::uint16_t port) {
    if (host) {
        const auto at = host->find("<port>");
        if (at != std::string::npos) {
            host->replace(at, 6, std::to_string(port));
        }
    }
    return host;
}

// Origin and Host must both pass. A missing origin is accepted, as native clients send none, but a
// missing Host is refused. The origin "null", which browsers send for pages without an origin of
// their own, is refused like any web page.
TEST_F(WsModuleTest, UpgradesOnlyNativeOrExtensionOriginsAddressedToLoopback) {
    serve();
    const std::vector<AccessCase> cases{
        {std::nullopt, "", 101},
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", "", 101},
        {"moz-extension://0b7c6f52-1c1f-4a4e-9a55-8d7f2c3e1b10", "localhost:<port>", 101},
        {"safari-web-extension://E3C7A1F2", "[::1]:<port>", 101},
        {std::nullopt, "LOCALHOST", 101},
        {"https://evil.example", "", 403},
        {"null", "", 403},
        {"http://localhost:8080", "", 403},
        {std::nullopt, "evil.example:<port>", 403},
        {"chrome-extension://abc", "192.168.10.20:<port>", 403},
        {std::nullopt, std::nullopt, 403},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.origin.value_or("<no origin>") + " @ " + c.host.value_or("<no host>"));
        WsClient client;
        testsupport::WsHandshakeOptions options;
        options.origin = c.origin;
        options.host = withPort(c.host, port);
        EXPECT_EQ(client.connect(port, options), c.status);
        if (c.status == 101) {
            expectServed(client, "access");
        } else {
            // After the 403 the server also has to close the connection, so that no request can
            // follow on it.
            EXPECT_EQ(client.receive().kind, WsClient::Received::Kind::closed);
        }
    }
    // Each refusal names what was refused.
    const std::vector<std::string> rejected = host.logs("ws: origin rejected: ");
    EXPECT_EQ(rejected,
              (std::vector<std::string>{"ws: origin rejected: https://evil.example", "ws: origin rejected: null",
                                        "ws: origin rejected: http://localhost:8080"}))
        << dump(host);
    const std::string p = std::to_string(port);
    EXPECT_EQ(host.logs("ws: host rejected: "),
              (std::vector<std::string>{"ws: host rejected: evil.example:" + p, "ws: host rejected: 192.168.10.20:" + p,
                                        "ws: host rejected: "}));

    // A refused request cannot reach the service: it still answers.
    WsClient after;
    ASSERT_EQ(after.connect(port), 101u);
    expectServed(after, "after");
}

// The setting replaces the built-in choice instead of adding to it: the chrome-extension origin,
// accepted in the test before, gets 403 here. Requests without an origin still pass. Entries are
// split at commas, and the blank after a comma does not count.
TEST_F(WsModuleTest, OriginAllowListIsASettingOfTheModule) {
    serve(
        R"({"format":{"type":"ws","category":"protocol.origins"},"data":"https://app.example, http://127.0.0.1:3000"})");
    // The last two rows begin with an allowed entry and go on with ".evil" or ":8443". They are
    // refused, so a complete origin in the list is not matched as a mere prefix.
    const std::vector<AccessCase> cases{
        {"https://app.example", "", 101},
        {"http://127.0.0.1:3000", "", 101},
        {std::nullopt, "", 101},
        {"chrome-extension://abc", "", 403},
        {"https://app.example.evil", "", 403},
        {"https://app.example:8443", "", 403},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.origin.value_or("<no origin>"));
        WsClient client;
        testsupport::WsHandshakeOptions options;
        options.origin = c.origin;
        EXPECT_EQ(client.connect(port, options), c.status);
    }
}

TEST_F(WsModuleTest, AnOversizedMessageEndsOnlyItsConnection) {
    serve();
    WsClient bystander;
    ASSERT_EQ(bystander.connect(port), 101u);

    // Exactly the limit is read: its reply is too large and comes back as error 20023.
    format::Message largest = request("largest", "echo", "");
    // The data is still empty when the size is taken, so the difference is the room left inside 16
    // MiB (16777216 bytes). If the empty message took 300 bytes, 16776916 letters would follow.
    // The letter a needs no JSON escape, so one letter adds one byte; the assertion below confirms
    // the sum.
    largest.method.data.assign(16777216 - text(largest).size(), 'a');
    ASSERT_EQ(text(largest).size(), 16777216u);
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    // The long time limits are for moving 16 MiB, here and in the calls that follow.
    client.send(text(largest), milliseconds(60000));
    const format::Message refused = json_dto::from_json<format::Message>(client.receiveText(milliseconds(60000)));
    EXPECT_EQ(refused.id, "largest");
    EXPECT_EQ(refused.code, "20023");

    // One byte more ends the connection.
    client.send(text(largest) + " ", milliseconds(60000));
    const WsClient::Received received = client.receive(milliseconds(60000));
    EXPECT_EQ(received.kind, WsClient::Received::Kind::closed) << received.text.size();
    ASSERT_TRUE(host.waitLog("ws: connection lost, what: ")) << dump(host);

    // One client connected before the oversized message and one connected after it: the running
    // session and the accepting of new ones both have to survive.
    expectServed(bystander, "bystander");
    WsClient next;
    ASSERT_EQ(next.connect(port), 101u);
    expectServed(next, "next");
}

// The name is a borrowed pointer, so the string behind it must outlive the row. Literals do; the
// names of the nested texts belong to the list in the test, which has to stay alive and unchanged
// while the rows are in use.
struct MalformedCase {
    const char* name;
    std::string bytes;
    bool binary;
};

TEST_F(WsModuleTest, AMalformedMessageClosesOnlyItsConnectionWithoutAReply) {
    serve();
    WsClient bystander;
    ASSERT_EQ(bystander.connect(port), 101u);
    // The NUL is appended to a std::string as a character, so it counts towards the length and the
    // junk behind it is really sent. The last row holds the same object without the junk, and goes
    // out as a binary frame.
    std::vector<MalformedCase> cases{
        {"not JSON", "not json at all", false},
        {"no module", R"({"id":"1","method":{"type":"echo"}})", false},
        {"array", "[1,2,3]", false},
        // A frame is parsed to its length: junk behind a NUL byte is still junk.
        {"junk after a NUL byte",
         std::string(R"({"id":"1","module":{"type":"echo","version":""},"method":{"type":"echo"}})") + '\0' + "junk",
         false},
        {"binary", R"({"id":"1","module":{"type":"echo","version":""},"method":{"type":"echo"}})", true},
    };
    // Nested deeper than any stack, whatever the shape: the parser refuses it as it refuses any other text.
    const auto deep = testsupport::deepJsonTexts();
    for (const auto& text : deep) {
        cases.push_back({text.name.c_str(), text.text, false});
    }
    // The listening check's own connection ends in a line of its own, which may be logged late: a lost line, or a
    // rejection when it had closed its end before the host looked for its owner. Count from after it.
    const auto probeLines = [this] {
        return host.logs("ws: connection lost, what: ").size() +
               host.logs("ws: peer of another user rejected: unknown").size();
    };
    testsupport::waitUntil([&] { return probeLines() != 0; }, std::chrono::seconds(10));
    ASSERT_EQ(probeLines(), 1u) << dump(host);
    // The starting count depends on how the check's connection ended: 1 after a lost line, so the
    // first case has to bring it to 2, or 0 after a rejection, so the first case brings it to 1.
    std::size_t lost = host.logs("ws: connection lost, what: ").size();
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        WsClient client;
        ASSERT_EQ(client.connect(port), 101u);
        if (c.binary) {
            client.sendBinary(c.bytes);
        } else {
            client.send(c.bytes);
        }
        const WsClient::Received received = client.receive();
        EXPECT_EQ(received.kind, WsClient::Received::Kind::closed) << received.text;
        ++lost;
        // Waits for at least the expected count, and the check after it asks for exactly that
        // count, so a case that logs two lines fails as well.
        testsupport::waitUntil([&] { return host.logs("ws: connection lost, what: ").size() >= lost; },
                               std::chrono::seconds(10));
        EXPECT_EQ(host.logs("ws: connection lost, what: ").size(), lost) << dump(host);
        expectServed(bystander, std::string("after ") + c.name);
    }
    // The last line belongs to the last row of the table, as each case has waited for its own line
    // before the next one began.
    EXPECT_NE(host.logs("ws: connection lost, what: ").back().find("JSON parse error"), std::string::npos)
        << dump(host);
    const auto lostLines = host.logs("ws: connection lost, what: ");
    // Looks for the message expected for each nested text among all the lost lines, so these
    // connections must have ended for that reason and not for another.
    for (const auto& text : deep) {
        EXPECT_TRUE(
            std::any_of(lostLines.begin(), lostLines.end(),
                        [&text](const std::string& line) { return line.find(text.error()) != std::string::npos; }))
            << text.name << "\n"
            << dump(host);
    }
}

TEST_F(WsModuleTest, TheEndpointIsTheEntryOfTheModulesTypeWhateverSortsFirst) {
    // Settings whose types sort before "ws" come first in the meta set; the endpoint is still found.
    host.start(WsHost::config(R"([{"format":{"type":"ws","category":"protocol"},"data":"ws://localhost:)" +
                              std::to_string(port) +
                              R"("},)"
                              R"({"format":{"type":"origins","category":"protocol.origins"},"data":"x-ext://"},)"
                              R"({"format":{"type":"a","category":"other"},"data":"ws://localhost:1"}])"));
    // Listening on the fixture's port shows that the right entry was taken; the entry of type "a"
    // would have led to port 1.
    ASSERT_TRUE(host.waitListening(port)) << dump(host);
    WsClient client;
    testsupport::WsHandshakeOptions options;
    options.origin = "x-ext://abc";
    ASSERT_EQ(client.connect(port, options), 101u);
    expectServed(client, "first");
}

TEST_F(WsModuleTest, AFailingAcceptPausesInsteadOfSpinning) {
    // The extra argument makes the host break its own listener, which it reports with the line
    // awaited below. Listening is checked first, so the failures come from accepting and not from
    // the start.
    host.start(WsHost::endpointConfig(port), {"break-listener"});
    ASSERT_TRUE(host.waitListening(port)) << dump(host);
    ASSERT_TRUE(host.waitLine("listener\tbroken")) << dump(host);
    ASSERT_TRUE(host.waitLog("ws: exception, what: ")) << dump(host);
    // The clock is read before the count. A failure logged between the two lines then falls into
    // the earlier count, and the measured time can only come out longer than the six failures
    // took.
    const auto started = Clock::now();
    const std::size_t before = host.logs("ws: exception, what: ").size();
    // Six more failures span at least three of the pauses between them, even when two of them were logged before
    // they were counted; a loop without a pause logs them at once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return host.logs("ws: exception, what: ").size() >= before + 6; }))
        << dump(host);
    EXPECT_GE(Clock::now() - started, milliseconds(300));
    const std::vector<std::string> failures = host.logs("ws: exception, what: ");
    EXPECT_NE(failures.back().find("accept"), std::string::npos) << failures.back();
}

// The meta text is handed to the host as it stands, and the error is a part of the message
// expected, not the whole of it.
struct FailureCase {
    const char* name;
    std::string meta;
    std::string error;
};

TEST(WsModuleFailure, RunFailsWithoutAUsableEndpoint) {
    // A free port keeps the rest of the address usable, so that a row fails for the part it is
    // about and not because the port is taken.
    const std::string p = std::to_string(freePort());
    // Builds a meta list with one entry of the module's type and the given address, so these rows
    // differ in the address alone.
    const auto endpoint = [](const std::string& data) {
        return R"([{"format":{"type":"ws","category":"protocol"},"data":")" + data + "\"}]";
    };
    const std::vector<FailureCase> cases{
        {"empty meta", "[]", "no ws endpoint meta found"},
        {"trailing slash", endpoint("ws://localhost:" + p + "/"), "no ws endpoint meta found"},
        {"path", endpoint("ws://localhost:" + p + "/x"), "no ws endpoint meta found"},
        {"port 0", endpoint("ws://localhost:0"), "no ws endpoint meta found"},
        {"port beyond 16 bits", endpoint("ws://localhost:70000"), "no ws endpoint meta found"},
        {"only the origins", R"([{"format":{"type":"ws","category":"protocol.origins"},"data":"chrome-extension://"}])",
         "no ws endpoint meta found"},
        {"host name", endpoint("ws://example.org:" + p), "Invalid argument"},
        {"capital localhost", endpoint("ws://LOCALHOST:" + p), "Invalid argument"},
        {"every interface", endpoint("ws://0.0.0.0:" + p), "ws endpoint is not a loopback address: 0.0.0.0"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        WsHost host;
        host.start(WsHost::config(c.meta));
        // A failed run exits with 3, while the stop by a short message above exits with 0.
        EXPECT_EQ(host.wait(), std::optional<int>(3)) << dump(host);
        const std::vector<std::string> errors = host.errors();
        ASSERT_EQ(errors.size(), 1u) << dump(host);
        EXPECT_NE(errors.front().find(c.error), std::string::npos) << errors.front();
    }
}

TEST(WsModuleFailure, RunFailsWhenThePortIsInUse) {
    boost::asio::io_context context;
    // The constructor opens, binds and listens at once. Port 0 lets the system choose a free port,
    // which is read back below. The acceptor must live until the host has exited, or the port
    // would be free again.
    boost::asio::ip::tcp::acceptor taken(context,
                                         {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(0)});
    const std::uint16_t port = taken.local_endpoint().port();
    WsHost host;
    host.start(WsHost::endpointConfig(port));
    EXPECT_EQ(host.wait(), std::optional<int>(3)) << dump(host);
    // The address line is there although binding fails, so the module logs it before it tries to
    // bind.
    EXPECT_EQ(host.logs("ws: address: "),
              std::vector<std::string>{"ws: address: 127.0.0.1, port: " + std::to_string(port)});
    const std::vector<std::string> errors = host.errors();
    ASSERT_EQ(errors.size(), 1u) << dump(host);
    // Two parts of the message are checked, the failing step and the reason, because the full
    // wording comes from the system and may differ between platforms.
    EXPECT_NE(errors.front().find("bind"), std::string::npos) << errors.front();
    EXPECT_NE(errors.front().find("in use"), std::string::npos) << errors.front();
}

}  // namespace
}  // namespace korvo::plugin::test
