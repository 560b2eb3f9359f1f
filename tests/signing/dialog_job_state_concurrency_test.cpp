// The signing dialog's job slot taken from many threads at once: never by two jobs together, and never by a job of
// a dialog that is closing or gone. Also run under ThreadSanitizer.
#include "signing/dialog_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

}  // namespace
}  // namespace korvo::plugin::signing_test
