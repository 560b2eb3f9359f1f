// Tokens inserted and removed with softtoken-admin while the host runs reach every listing through the slot watches
// of the three token modules, also while four connections list at once. Also run with the ThreadSanitizer build of
// the host.
#include "token_host.h"

#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/wait_until.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> modules = {"rutoken", "jacarta", "esmart"};

// The three token modules over the one library: the library reports each slot event once in the process, so one
// watch sees it and speaks for every module.
class TokenWatch : public TokenHostTest {
protected:
    static void SetUpTestSuite() { startTokenHost(modules); }

    // On the host's own connection. A listing with a store keeps the caches; one without resets them first, so only
    // this one shows the watch.
    static bool waitForLabels(const std::vector<std::string>& expected) {
        return testsupport::waitUntil(
            [&expected] { return labels(host().call("tokens", R"({"store":"softtoken"})")) == expected; });
    }

    // A token of the slot with a key pair and its certificate, whose subject is "CN=<label>".
    static void addTokenWithCertificate(CK_SLOT_ID slot, const std::string& model, const std::string& serial,
                                        const std::string& label) {
        root().addToken(token(slot, model, serial, label));
        const fs::path folder = host().work();
        fs::create_directories(folder);
        const fs::path key = folder / (label + ".key.pem");
        const fs::path certificate = folder / (label + ".cert.pem");
        if (!fs::exists(certificate)) {
            ASSERT_EQ(
                testsupport::runOpenssl(
                    {"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", key.string()}, folder)
                    .exitCode,
                0);
            ASSERT_EQ(testsupport::runOpenssl({"req", "-new", "-x509", "-key", key.string(), "-subj", "/CN=" + label,
                                               "-addext", "keyUsage=digitalSignature", "-out", certificate.string()},
                                              folder)
                          .exitCode,
                      0);
        }
        root().importKey(slot, key, label, "");
        root().importCertificate(slot, certificate, label, "");
    }

    // The passes each watch has made, by its thread: its C_WaitForSlotEvent calls in the token's call log.
    static std::map<std::string, std::size_t> passes() {
        std::map<std::string, std::size_t> byThread;
        for (const auto& line : testsupport::splitLines(testsupport::readFile(root().callLog()))) {
            std::istringstream words(line);
            std::string process;
            std::string thread;
            std::string function;
            words >> process >> thread >> function;
            if (function == "C_WaitForSlotEvent") {
                ++byThread[process + " " + thread];
            }
        }
        return byThread;
    }

    // Waits until every watch has called the library `count` more times since `before`.
    static bool waitForPasses(const std::map<std::string, std::size_t>& before, std::size_t count) {
        return testsupport::waitUntil([&before, count] {
            const auto now = passes();
            if (now.size() < modules.size()) {
                return false;
            }
            for (const auto& watch : now) {
                const auto earlier = before.find(watch.first);
                if (watch.second < (earlier == before.end() ? 0 : earlier->second) + count) {
                    return false;
                }
            }
            return true;
        });
    }

    // How many watches logged an event of the slot.
    static std::size_t events(CK_SLOT_ID slot) {
        std::size_t seen = 0;
        for (const std::string& type : modules) {
            seen += host().run().messages("plugin." + type + " detect event in slot: " + std::to_string(slot)).size();
        }
        return seen;
    }
};

TEST_F(TokenWatch, InsertedAndRemovedTokensReachTheListing) {
    root().reset();
    root().addToken(token(0, "Rutoken ECP", "00000001", "First"));
    ASSERT_EQ(labels(tokens("{}")), std::vector<std::string>{"First"});

    struct Step {
        std::vector<std::string> admin;
        CK_SLOT_ID slot;
        std::vector<std::string> labels;
    };
    for (const Step& step : {
             Step{{"token", "add", "--slot", "1", "--model", "Rutoken ECP 3.0", "--serial", "00000002", "--label",
                   "Second"},
                  1,
                  {"First", "Second"}},
             Step{{"token", "remove", "--slot", "0"}, 0, {"Second"}},
             Step{{"token", "insert", "--slot", "0"}, 0, {"First", "Second"}},
             Step{{"token", "delete", "--slot", "1"}, 1, {"First"}},
         }) {
        const std::size_t seen = events(step.slot);
        adminTool(step.admin);
        testsupport::waitUntil([&step, seen] { return events(step.slot) > seen; });
        EXPECT_EQ(events(step.slot), seen + 1) << "one watch logs the event, slot " << step.slot;
        EXPECT_TRUE(waitForLabels(step.labels)) << testing::PrintToString(step.labels);
    }
}

// A token that leaves (taken out, its reader unplugged, another put in its place) is gone from every listing, and one
// that arrives is in them, within two passes of the watches: whichever module's watch sees the event, every module's
// caches are emptied. The listings with a store and "providers" keep the caches, so only the watch can mend them;
// "tokens" without a store, which asks the tokens afresh, comes last.
TEST_F(TokenWatch, EveryModuleSeesTokensComeAndGoWithinTwoWatchPasses) {
    root().reset();
    root().setCallLog(true);
    addTokenWithCertificate(0, "Rutoken ECP", "00000001", "First");
    addTokenWithCertificate(1, "Rutoken ECP 3.0", "00000002", "Second");
    ASSERT_EQ(labels(tokens("{}")), (std::vector<std::string>{"First", "Second"}));
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> labels;
        std::string departed;  // the device id of a token that left, or empty
        std::string arrived;   // the device id of a token that came, or empty
    };
    const Step steps[] = {
        {"taken out", [] { root().removeToken(1); }, {"First"}, "Rutoken ECP 3.0 00000002", ""},
        {"put back", [] { root().insertToken(1); }, {"First", "Second"}, "", "Rutoken ECP 3.0 00000002"},
        {"reader unplugged", [] { root().deleteToken(1); }, {"First"}, "Rutoken ECP 3.0 00000002", ""},
        {"reader plugged in",
         [] { addTokenWithCertificate(1, "Rutoken ECP 3.0", "00000002", "Second"); },
         {"First", "Second"},
         "",
         "Rutoken ECP 3.0 00000002"},
        {"replaced",
         [] {
             root().deleteToken(1);
             addTokenWithCertificate(1, "Rutoken ECP 3.0", "00000003", "Third");
         },
         {"First", "Third"},
         "Rutoken ECP 3.0 00000002",
         "Rutoken ECP 3.0 00000003"},
    };
    const auto certificates = [](const std::string& device) {
        const auto reply = host().call("certificates", R"({"store":")" + device + R"("})");
        return reply.code == "0" ? reply.method.result : std::string();
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Counted from the end of the change, which may outlast several passes on a busy machine: a watch's first pass
        // logged after it may have looked before it, its second sees it, and the watch that takes the event empties
        // every module's caches before its next pass.
        ASSERT_TRUE(waitForPasses(passes(), 3)) << testing::PrintToString(passes());

        EXPECT_EQ(labels(host().call("tokens", R"({"store":"softtoken"})")), step.labels);
        const std::string providers = host().call("providers", "").method.result;
        if (!step.departed.empty()) {
            EXPECT_EQ(providers.find(step.departed), std::string::npos) << providers;
            EXPECT_EQ(certificates(step.departed).find("2.5.4.3=Second"), std::string::npos) << step.departed;
        }
        if (!step.arrived.empty()) {
            EXPECT_NE(providers.find(step.arrived), std::string::npos) << providers;
            EXPECT_NE(certificates(step.arrived).find(R"("container":")" + step.labels.back() + "\""),
                      std::string::npos)
                << step.arrived;
        }
        EXPECT_EQ(labels(tokens("{}")), step.labels);
    }
}

// The tokens hold certificates, so the listings share the certificate objects of the token's cache.
TEST_F(TokenWatch, FourConnectionsListWhileTokensComeAndGo) {
    root().reset();
    addTokenWithCertificate(0, "Rutoken ECP", "00000001", "First");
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
            addTokenWithCertificate(1, "Rutoken ECP 3.0", "00000002", "Second");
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
