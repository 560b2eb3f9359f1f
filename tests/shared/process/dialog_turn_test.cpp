// The process's one dialog queue: requests take their turns one at a time in the order they came, a request's own
// prompts pass at once, a waiter whose client goes leaves the queue, and a waiter gives up its token turns while it
// waits, so that the dialog before it can use the token it holds; one that leaves ends without them.
#include "process/dialog_turn.h"
#include "process/exception.h"
#include "process/request_client.h"
#include "process/token_turn.h"
#include "turn_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::process {
namespace {

using namespace std::chrono_literals;
using turn_test::patience;
using turn_test::poll;
using turn_test::tokenFree;
using turn_test::waitFor;

// A request on a thread of its own that takes the dialog turn and holds it until released. Its client can be made to
// go; `looks` counts the client checks of its wait, each made after one more poll without the turn.
class Request {
public:
    explicit Request(std::string name, std::vector<std::string>& order, std::mutex& orderMutex,
                     RequestClient identity = RequestClient{-1, newRequestSerial()}, std::string token = {})
        : thread_([this, name, &order, &orderMutex, identity, token] {
              const RequestClientScope serving(identity);
              TokenTurn tokenTurn = token.empty() ? TokenTurn() : TokenTurn(token);
              const DialogTurn turn(
                  [this] {
                      ++looks;
                      return gone.load();
                  },
                  poll);
              if (turn.held()) {
                  const std::lock_guard<std::mutex> lock(orderMutex);
                  order.push_back(name);
              }
              held = turn.held();
              tokenOwned = tokenTurn.owns();
              returned = true;
              std::unique_lock<std::mutex> lock(mutex_);
              // Not for ever: a test that failed may never let it go while a request that ignores its client waits
              // behind it, and the test would wait for that one for ever.
              released_.wait_for(lock, 2 * patience, [this] { return release_; });
          }) {}
    ~Request() {
        let();
        thread_.join();
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Ends the turn (or the thread, when it has none).
    void let() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }
    // Waits until the request waits in the queue, seen by a look at its client.
    bool waits() const {
        const int before = looks.load();
        return waitFor([&] { return looks.load() > before + 1 || returned.load(); }) && !returned.load();
    }

    std::atomic<int> looks{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> held{false};
    // Whether the request held its token's turn once its wait for the dialog turn was over.
    std::atomic<bool> tokenOwned{false};
    std::atomic<bool> returned{false};

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
};

class DialogTurnTest : public ::testing::Test {
protected:
    std::vector<std::string> order;
    std::mutex orderMutex;

    std::vector<std::string> taken() {
        const std::lock_guard<std::mutex> lock(orderMutex);
        return order;
    }
};

TEST_F(DialogTurnTest, RequestsTakeTheirTurnsOneAtATimeInTheOrderTheyCame) {
    Request a("a", order, orderMutex);
    ASSERT_TRUE(waitFor([&] { return a.held.load(); }));
    Request b("b", order, orderMutex);
    ASSERT_TRUE(b.waits()) << "b waits while a holds the turn";
    Request c("c", order, orderMutex);
    ASSERT_TRUE(c.waits());
    a.let();
    ASSERT_TRUE(waitFor([&] { return b.held.load(); }));
    EXPECT_TRUE(c.waits()) << "c waits for b";
    b.let();
    ASSERT_TRUE(waitFor([&] { return c.held.load(); }));
    EXPECT_EQ(taken(), (std::vector<std::string>{"a", "b", "c"}));
}

// A prompt of the request that holds the turn (on its job's thread) opens at once, before the requests waiting; the
// turn passes on only once the request's outermost turn ends.
TEST_F(DialogTurnTest, TheHoldersOwnPromptPassesAtOnce) {
    const RequestClient holder{-1, newRequestSerial()};
    Request a("a", order, orderMutex, holder);
    ASSERT_TRUE(waitFor([&] { return a.held.load(); }));
    Request b("b", order, orderMutex);
    ASSERT_TRUE(b.waits());
    {
        Request prompt("a's prompt", order, orderMutex, holder);
        ASSERT_TRUE(waitFor([&] { return prompt.held.load(); })) << "the own prompt waits behind b";
        EXPECT_EQ(prompt.looks.load(), 0) << "it never waited";
    }
    EXPECT_TRUE(b.waits()) << "the turn is still a's";
    a.let();
    ASSERT_TRUE(waitFor([&] { return b.held.load(); }));
    EXPECT_EQ(taken(), (std::vector<std::string>{"a", "a's prompt", "b"}));
}

// A waiter whose client goes leaves without the turn, and the one behind it is not held up by it.
TEST_F(DialogTurnTest, AWaiterWhoseClientGoesLeavesTheQueue) {
    Request a("a", order, orderMutex);
    ASSERT_TRUE(waitFor([&] { return a.held.load(); }));
    Request b("b", order, orderMutex);
    ASSERT_TRUE(b.waits());
    Request c("c", order, orderMutex);
    ASSERT_TRUE(c.waits());
    b.gone = true;
    ASSERT_TRUE(waitFor([&] { return b.returned.load(); })) << "b leaves while a still holds the turn";
    EXPECT_FALSE(b.held.load());
    a.let();
    ASSERT_TRUE(waitFor([&] { return c.held.load(); }));
    EXPECT_EQ(taken(), (std::vector<std::string>{"a", "c"}));
}

// b holds a token's turn and waits behind a's dialog, whose signature needs that token: the signature takes the
// token while b waits, and b has it back once its own turn comes (else both would wait for ever).
TEST_F(DialogTurnTest, AWaiterGivesUpItsTokenTurnsUntilItsTurnComes) {
    const std::string token = "dialog turn test token";
    Request a("a", order, orderMutex);
    ASSERT_TRUE(waitFor([&] { return a.held.load(); }));
    Request b("b", order, orderMutex, RequestClient{-1, newRequestSerial()}, token);
    ASSERT_TRUE(b.waits());
    auto signature = std::async(std::launch::async, [&] {
        const TokenTurn turn(token);
        return true;
    });
    const bool signedMeanwhile = signature.wait_for(patience) == std::future_status::ready;
    EXPECT_TRUE(signedMeanwhile) << "the token stayed with the waiter";
    if (!signedMeanwhile) {
        // Unwinds: b leaves, ends and gives the token back.
        b.gone = true;
        b.let();
    }
    signature.wait();
    a.let();
    ASSERT_TRUE(waitFor([&] { return b.held.load() || b.returned.load(); }));
    EXPECT_TRUE(b.held.load());
    if (b.held.load()) {
        // The token is b's again while it holds the dialog turn.
        EXPECT_TRUE(b.tokenOwned.load());
        EXPECT_FALSE(tokenFree(token));
    }
}

// b holds a token's turn and waits behind a's dialog; a's signature takes the token meanwhile and holds it (its PIN
// dialog open). b's client goes: b leaves at once, without taking the token back (it never logged in, so there is
// nothing to log out), and its ending leaves the token with a's signature.
TEST_F(DialogTurnTest, AWaiterThatLeavesEndsWithoutTakingItsTokenBack) {
    const std::string token = "dialog turn test token of a leaving waiter";
    Request a("a", order, orderMutex);
    ASSERT_TRUE(waitFor([&] { return a.held.load(); }));
    Request b("b", order, orderMutex, RequestClient{-1, newRequestSerial()}, token);
    ASSERT_TRUE(b.waits());
    std::promise<void> pinAnswered;
    std::promise<void> taken;
    auto signature = std::async(std::launch::async, [&] {
        const TokenTurn turn(token);
        taken.set_value();
        pinAnswered.get_future().wait_for(2 * patience);
    });
    ASSERT_EQ(taken.get_future().wait_for(patience), std::future_status::ready) << "the token stayed with the waiter";

    b.gone = true;
    const bool left = waitFor([&] { return b.returned.load(); });
    EXPECT_TRUE(left) << "b waits for the token behind a's signature";
    if (left) {
        EXPECT_FALSE(b.held.load());
        EXPECT_FALSE(b.tokenOwned.load());
        b.let();
        EXPECT_FALSE(tokenFree(token)) << "b's end gave away the turn of a's signature";
    }
    pinAnswered.set_value();
    signature.wait();
    EXPECT_TRUE(waitFor([&] { return tokenFree(token); }));
    a.let();
}

}  // namespace
}  // namespace korvo::plugin::process
