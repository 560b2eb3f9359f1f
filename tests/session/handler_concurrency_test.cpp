/*
 * Checks that a handler builds its method map once even when its first requests arrive on several
 * threads together. A slow registry widens the time in which the first calls can overlap, and a
 * counter shows how often it was built.
 */
#include "shared/config.h"
#include "shared/message.h"
#include "shared/modules/handler.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {
namespace {

// A handler whose registry is slow to build, so that first calls on several threads overlap.
class SlowHandler : public module::IHandler {
public:
    std::string type() const override { return "test"; }
    MethodRegistry methodRegistry() const override {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        MethodRegistry result;
        result["echo"] = [](const boost::shared_ptr<format::Message>& m) { return m->method.data; };
        return result;
    }

    // Mutable because methodRegistry() is const; atomic because several threads might enter it at
    // once.
    mutable std::atomic<int> calls{0};
};

TEST(HandlerConcurrency, FirstCallsOnManyThreadsFillTheMethodMapOnce) {
    // A map is filled once per handler, so each round needs a new one to repeat the race.
    for (int round = 0; round < 5; ++round) {
        SlowHandler handler;
        constexpr int threadCount = 8;
        std::atomic<int> ready{0};
        std::vector<std::string> results(threadCount);
        std::vector<std::thread> threads;
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([&, i] {
                auto message = boost::make_shared<format::Message>();
                message->module.type = "test";
                message->method.type = "echo";
                message->method.data = std::to_string(i);
                ++ready;
                // No thread goes on until all eight have arrived, so that their first calls fall
                // close together.
                while (ready.load() < threadCount) {
                    std::this_thread::yield();
                }
                for (int call = 0; call < 20; ++call) {
                    handler.handle(message);
                }
                results[i] = message->method.result;
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(handler.calls.load(), 1);
        for (int i = 0; i < threadCount; ++i) {
            // Each thread has its own message, so thread 3 must read back "3".
            EXPECT_EQ(results[i], std::to_string(i));
        }
    }
}

}  // namespace
}  // namespace korvo::plugin
