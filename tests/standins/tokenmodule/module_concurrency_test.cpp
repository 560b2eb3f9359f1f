// Listing on four threads while tokens come and go and the watch runs, then the module destroyed while its watch
// runs; also run under ThreadSanitizer.
#include "module_fixture.h"

#include "shared/modules/token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tokenmodule_test {
namespace {

using TokenModuleConcurrency = TokenModuleTest;

TEST_F(TokenModuleConcurrency, FourListingThreadsWhileTokensComeAndGo) {
    root().addToken(neutralToken(0));
    auto modules = std::make_unique<LoadedModules>(std::vector<std::string>{"rutoken"});
    auto& module = modules->start("rutoken");
    const std::set<std::string> one = {"Rutoken ECP 00000001"};
    admin::TokenSpec second = neutralToken(1);
    second.serial = "00000002";
    const std::set<std::string> both = {"Rutoken ECP 00000001", "Rutoken ECP 00000002"};

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> listings{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!done.load()) {
                const std::set<std::string> ids = deviceIds(module);
                // Between an event and its reset a listing may still show the state before it; never anything else.
                if (ids != one && ids != both) {
                    ++wrong;
                }
                ++listings;
            }
        });
    }
    for (int round = 0; round < 4; ++round) {
        root().addToken(second);
        EXPECT_TRUE(waitUntil([&] { return deviceIds(module) == both; })) << "round " << round;
        root().deleteToken(1);
        EXPECT_TRUE(waitUntil([&] { return deviceIds(module) == one; })) << "round " << round;
    }
    done = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(listings.load(), 4);
    // The module goes while its watch runs.
    modules.reset();
    EXPECT_EQ(log.texts("plugin.rutoken detect event in slot: 1").size(), 8u);
}

}  // namespace
}  // namespace tokenmodule_test
