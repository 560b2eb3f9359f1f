/*
 * Sends two kinds of request from four threads at once through message handlers that share one
 * session, and counts the wrong replies. A start barrier makes the first requests overlap.
 */
#include "crypto_host_environment.h"

#include "session/message_handler.h"
#include "session/session.h"
#include "shared/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {
namespace {

// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// object.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new cryptotest::SessionEnvironment("crypto_plugin_concurrency_tests"));

// Connection threads that all send their first request to the module at once: the handler fills its method map
// once, and every request reaches its own method.
TEST(CryptoPluginConcurrency, FirstRequestsFromFourConnectionThreads) {
    constexpr int threadCount = 4;
    constexpr int rounds = 20;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&ready, &wrong] {
            const MessageHandler handler(Session::instance());
            ++ready;
            // Each thread waits until all four have built their handlers.
            while (ready.load() < threadCount) {
                std::this_thread::yield();
            }
            for (int i = 0; i < rounds; ++i) {
                const auto listing = handler.handle(cryptotest::request("algorithms", ""), nullptr);
                const auto check = handler.handle(cryptotest::request("hash", R"({"file":{}})"), nullptr);
                // The two replies differ, "[]" against code 20006, so a request that reached the
                // wrong method is noticed.
                if (!listing || listing->code != "0" || listing->method.result != "[]" || !check ||
                    check->code != "20006") {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        // All threads must finish before the count is read.
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace korvo::plugin
