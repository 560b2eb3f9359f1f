// Failing requests beside work that reads the process environment on other threads: signing with a time stamp
// (Qt's network access), certificate requests (the GOST engine's parameters) and signing itself. The host is the
// sanitizer build of the test tree; any report of the sanitizers, a crash or a wrong reply fails the test.
#include "crypto_host.h"

#include "shared/base64.h"
#include "shared/json/binding.h"
#include "testsupport/request_data.h"
#include "testsupport/time_stamp_authority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Length of the race in seconds. An unset variable, text that does not start with a number, zero
// and negative values all give 8, since atoi returns 0 for text without digits; "30" gives 30.
std::chrono::seconds raceTime() {
    const char* text = std::getenv("KORVO_RACE_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 8);
}

using testsupport::byPath;
using testsupport::jsonText;

// One kind of request a connection sends over and over, and the code its reply must carry.
struct Work {
    // Ends up in the request id, so a recorded failure tells which kind of work it came from.
    const char* name;
    std::string method;
    std::string data;
    std::string code;
};

class ConcurrentErrorsTest : public CryptoHostTest {};

TEST_F(ConcurrentErrorsTest, FailingRequestsBesideStampedSigningAndKeyRequestsLeaveTheHostSound) {
    testsupport::TimeStampAuthority tsa;
    const std::string certificate = R"("certificate":)" + byPath(host().demo().certificate.string());
    const std::string document =
        R"({"content":)" + jsonText(base64::encode("stamped contract")) + R"(,"contentEncoding":"base64"})";
    const std::string missing = byPath((host().work() / "no-such-document.txt").string());
    const std::string stamped = R"({"files":[)" + document + "]," + certificate +
                                R"(,"type":"attached","timestamp":{"tsaUrl":)" + jsonText(tsa.url()) +
                                R"(,"require":"true"}})";
    const std::vector<Work> failing = {
        {"missing", "hash", R"({"file":)" + missing + R"(,"algorithm":"1.2.643.7.1.1.2.2"})", "20006"},
        {"unknown", "noSuchMethod", "{}", "20005"},
        {"bad type", "signature", R"({"files":[)" + document + "]," + certificate + R"(,"type":"pkcs7"})", "30022"},
    };
    // One inner list per connection, cycled by round number: connection 0 in round 4 sends entry 4
    // % 3 = 1, the unknown method. Connections 0 and 2 only fail, while 1 and 3 do the signing and
    // key work beside them.
    const std::vector<std::vector<Work>> connections = {
        failing,
        {{"stamped", "signature", stamped, "0"}},
        failing,
        {{"stamped", "signature", stamped, "0"},
         {"request", "certificateRequest",
          R"({"subject":"CN=Race","provider":")" + std::string(cryptoPro2012) + R"("})", "0"}},
    };

    // Shared by all threads and checked only before a send, so a request already under way still
    // gets its reply and a thread may end after the deadline.
    const auto deadline = Clock::now() + raceTime();
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < connections.size(); ++c) {
        // The index is captured by value because the loop changes it while the threads run; the
        // rest is captured by reference and outlives them through the joins below.
        threads.emplace_back([&, c] {
            try {
                // Connection 0 reuses the fixture's client; the others hold their own until the
                // thread ends, and the raw pointer only borrows it.
                const auto own = c == 0 ? nullptr : host().connect();
                testsupport::WsClient* const client = c == 0 ? &host().client() : own.get();
                for (unsigned i = 0; Clock::now() < deadline; ++i) {
                    const Work& work = connections[c][i % connections[c].size()];
                    // Unique for each connection and round, such as "race-3-1-request", so a reply
                    // meant for another request shows up as a mismatch.
                    const std::string id = "race-" + std::to_string(c) + "-" + std::to_string(i) + "-" + work.name;
                    client->send(json_dto::to_json(CryptoHost::request(id, work.method, work.data)),
                                 std::chrono::seconds(60));
                    const auto reply =
                        json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(60)));
                    ++answered;
                    if (reply.id != id || reply.code != work.code) {
                        const std::lock_guard<std::mutex> lock(failuresMutex);
                        failures.push_back(id + ": " + reply.id + " answered " + reply.code + " " + reply.errorMessage);
                    }
                }
            } catch (const std::exception& e) {
                // An exception that left the thread function would terminate the whole test
                // process, so it is recorded and ends only this connection's loop.
                const std::lock_guard<std::mutex> lock(failuresMutex);
                failures.push_back("connection " + std::to_string(c) + ": " + e.what());
            }
        });
    }
    // After the joins no thread writes any more, so the failures can be read without the mutex.
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_FALSE(host().run().wait(std::chrono::milliseconds(0))) << "the host ended\n" << host().run().dump();
    // The streamed operands are evaluated only when the expectation fails, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front() << "\n"
                                  << host().run().dump().substr(0, 20000);
    const std::vector<std::string> reports = host().sanitizerReports();
    EXPECT_TRUE(reports.empty()) << host().sanitizerText();
    // Keeps a run that exchanged almost nothing from passing; wrong replies count here too.
    EXPECT_GT(answered.load(), 20);
    EXPECT_GT(tsa.requestCount(), 0u);
}

}  // namespace
}  // namespace korvo::plugin::e2e
