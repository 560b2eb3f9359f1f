// Tokens inserted and removed with softtoken-admin while the host runs reach the "tokens" listing through the slot
// watch, also while four connections list at once. Also run with the ThreadSanitizer build of the host.
#include "token_host.h"

#include "shared/json/binding.h"
#include "testsupport/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace korvo::plugin::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// One token module only: each event of the library reaches one watch, and so one module's caches.
class TokenWatch : public TokenHostTest {
protected:
    static void SetUpTestSuite() { startTokenHost({"rutoken"}); }

    // On the host's own connection. A listing with a store keeps the caches; one without resets them first, so only
    // this one shows the watch.
    static bool waitForLabels(const std::vector<std::string>& expected) {
        return testsupport::waitUntil(
            [&expected] { return labels(host().call("tokens", R"({"store":"softtoken"})")) == expected; });
    }
};

TEST_F(TokenWatch, InsertedAndRemovedTokensReachTheListing) {
    root().reset();
    root().addToken(token(0, "Rutoken ECP", "00000001", "First"));
    ASSERT_EQ(labels(tokens("{}")), std::vector<std::string>{"First"});

    struct Step {
        std::vector<std::string> admin;
        std::string event;
        std::vector<std::string> labels;
    };
    for (const Step& step : {
             Step{{"token", "add", "--slot", "1", "--model", "Rutoken ECP 3.0", "--serial", "00000002", "--label",
                   "Second"},
                  "plugin.rutoken detect event in slot: 1",
                  {"First", "Second"}},
             Step{{"token", "remove", "--slot", "0"}, "plugin.rutoken detect event in slot: 0", {"Second"}},
             Step{{"token", "insert", "--slot", "0"}, "plugin.rutoken detect event in slot: 0", {"First", "Second"}},
             Step{{"token", "delete", "--slot", "1"}, "plugin.rutoken detect event in slot: 1", {"First"}},
         }) {
        const std::size_t seen = host().run().messages(step.event).size();
        adminTool(step.admin);
        testsupport::waitUntil([&step, seen] { return host().run().messages(step.event).size() > seen; });
        EXPECT_EQ(host().run().messages(step.event).size(), seen + 1) << step.event;
        EXPECT_TRUE(waitForLabels(step.labels)) << testing::PrintToString(step.labels);
    }
}

TEST_F(TokenWatch, FourConnectionsListWhileTokensComeAndGo) {
    root().reset();
    root().addToken(token(0, "Rutoken ECP", "00000001", "First"));
    ASSERT_EQ(labels(tokens("{}")), std::vector<std::string>{"First"});
    const std::vector<std::string> requests = {"{}", R"({"store":"softtoken"})", R"({"fields":{"model":"ECP"}})",
                                               R"({"store":"rutoken ecp 00000001"})"};

    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    const auto fail = [&failuresMutex, &failures](const std::string& text) {
        const std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back(text);
    };
    // Three connections list over and over; the fourth, the host's own, watches for the changes (the host serves four
    // connections at once).
    std::vector<std::thread> connections;
    for (std::size_t c = 0; c < 3; ++c) {
        connections.emplace_back([&, c] {
            try {
                const auto client = host().connect();
                for (unsigned i = 0; !done.load(); ++i) {
                    const std::string& data = requests[(c + i) % requests.size()];
                    const std::string id = "list-" + std::to_string(c) + "-" + std::to_string(i);
                    client->send(json_dto::to_json(CryptoHost::request(id, "tokens", data)), std::chrono::seconds(60));
                    const auto reply =
                        json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(60)));
                    ++answered;
                    const auto listed = reply.code == "0" ? labels(reply) : std::vector<std::string>{"(failed)"};
                    const bool sound = listed == std::vector<std::string>{"First"} ||
                                       listed == std::vector<std::string>{"First", "Second"};
                    if (reply.id != id || !sound) {
                        fail(id + " " + data + ": " + reply.code + " " + reply.errorMessage + " " +
                             reply.method.result);
                    }
                }
            } catch (const std::exception& e) {
                fail("connection " + std::to_string(c) + ": " + e.what());
            }
        });
    }
    try {
        const auto end = Clock::now() + std::chrono::seconds(4);
        for (int round = 0; round < 3 || Clock::now() < end; ++round) {
            root().addToken(token(1, "Rutoken ECP 3.0", "00000002", "Second"));
            EXPECT_TRUE(waitForLabels({"First", "Second"})) << "round " << round;
            root().deleteToken(1);
            EXPECT_TRUE(waitForLabels({"First"})) << "round " << round;
        }
    } catch (const std::exception& e) {
        fail(std::string("the watching connection: ") + e.what());
    }
    done = true;
    for (auto& connection : connections) {
        connection.join();
    }

    EXPECT_FALSE(host().run().wait(std::chrono::milliseconds(0))) << "the host ended\n" << host().run().dump();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
    EXPECT_GT(answered.load(), 8);
    const std::vector<std::string> reports = host().sanitizerReports();
    EXPECT_TRUE(reports.empty()) << host().sanitizerText();
}

}  // namespace
}  // namespace korvo::plugin::e2e
