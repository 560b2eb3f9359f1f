// The signing dialog's job slot taken from many threads at once: never by two jobs together, and never by a job of
// a dialog that is closing or gone. Also run under ThreadSanitizer.
#include "signing/dialog_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace korvo::plugin::signing_test {
namespace {

using ui::DialogJobState;

TEST(DialogJobStateTest, SlotIsTakenByOneJobAtATime) {
    const auto state = std::make_shared<DialogJobState>();
    std::atomic<int> holders{0};
    std::atomic<int> most{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> jobs;
    for (int i = 0; i < 8; ++i) {
        jobs.emplace_back([&, weak = std::weak_ptr<DialogJobState>(state)] {
            for (int round = 0; round < 20; ++round) {
                ASSERT_TRUE(DialogJobState::waitToBegin(weak, std::chrono::milliseconds(1)));
                const int now = ++holders;
                most = std::max(most.load(), now);
                ++taken;
                --holders;
                weak.lock()->end();
            }
        });
    }
    for (auto& job : jobs) {
        job.join();
    }
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(taken.load(), 160);
    EXPECT_TRUE(state->idle());

    // A closing or vanished dialog ends the wait without the slot.
    ASSERT_TRUE(state->tryBegin());
    state->close();
    EXPECT_FALSE(DialogJobState::waitToBegin(state, std::chrono::milliseconds(1)));
    EXPECT_TRUE(DialogJobState::closing(state));
    std::weak_ptr<DialogJobState> gone = std::make_shared<DialogJobState>();
    EXPECT_FALSE(DialogJobState::waitToBegin(gone, std::chrono::milliseconds(1)));
    EXPECT_TRUE(DialogJobState::closing(gone));
}

// A waiting job is woken by the slot's return and by the dialog's closing, not by its next check (a minute away here).
TEST(DialogJobStateTest, WaitingJobsWakeAtOnce) {
    const std::chrono::seconds noCheck(60);
    const auto state = std::make_shared<DialogJobState>();
    ASSERT_TRUE(state->tryBegin());
    const std::weak_ptr<DialogJobState> weak = state;
    auto taken = std::async(std::launch::async, [weak, noCheck] { return DialogJobState::waitToBegin(weak, noCheck); });
    // Time for the job to begin waiting; one that has not yet takes the slot at once, which proves less but never
    // fails wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state->end();
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "not woken by the slot's return";
    EXPECT_TRUE(taken.get());

    ASSERT_FALSE(state->idle()) << "the woken job holds the slot";
    auto refused =
        std::async(std::launch::async, [weak, noCheck] { return DialogJobState::waitToBegin(weak, noCheck); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state->close();
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "not woken by the closing";
    EXPECT_FALSE(refused.get());
}

}  // namespace
}  // namespace korvo::plugin::signing_test
