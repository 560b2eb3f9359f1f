// A token's turn, one thread at a time for the whole process: a thread that waits for it watches its request's client
// and leaves once that has gone, with 20003 and without the turn, however long the holder keeps it (a PIN dialog open
// for as long as its user takes); a waiter whose client stays takes the turn once it is free.
#include "process/token_turn.h"
#include "process/exception.h"
#include "turn_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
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

// A request on a thread of its own that waits for the token's turn, watching its client; it keeps the turn it gets
// until it is let go.
class Waiter {
public:
    explicit Waiter(const std::string& token)
        : thread_([this, token] {
              try {
                  const TokenTurn turn(
                      token,
                      [this] {
                          ++looks;
                          return gone.load();
                      },
                      poll);
                  owned = turn.owns();
                  got = true;
                  // Not for ever: a test that failed may never let it go while another waiter needs the token.
                  let_.get_future().wait_for(2 * patience);
              } catch (const exception::ApplicationException& e) {
                  code = e.code().value();
              }
              returned = true;
          }) {}
    ~Waiter() {
        if (!released_) {
            let_.set_value();
        }
        thread_.join();
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void let() {
        released_ = true;
        let_.set_value();
    }
    // Waits until the waiter has looked at its client twice more: it waits for the turn.
    bool waits() const {
        const int before = looks.load();
        return waitFor([&] { return looks.load() > before + 1 || returned.load(); }) && !returned.load();
    }

    std::atomic<int> looks{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> got{false};
    std::atomic<bool> owned{false};
    std::atomic<bool> returned{false};
    std::atomic<int> code{0};

private:
    std::promise<void> let_;
    bool released_ = false;
    std::thread thread_;
};

// The holder's PIN dialog stays open. Three waiters of a page that goes leave, each at its next look, while the
// holder keeps the token; a fourth, whose client stays, has the turn once the holder is done.
TEST(TokenTurnTest, WaitersWhoseClientGoesLeaveWhileTheHolderKeepsTheToken) {
    const std::string token = "token turn test token";
    auto holder = std::make_unique<TokenTurn>(token);
    EXPECT_TRUE(holder->owns());
    std::vector<std::unique_ptr<Waiter>> page;
    for (int i = 0; i < 3; ++i) {
        page.push_back(std::make_unique<Waiter>(token));
    }
    Waiter staying(token);
    // However the test ends, the holder lets the token go before the waiters are joined: one that ignores its client
    // then takes the turn and ends, and the test fails instead of waiting for it for ever.
    struct FreeToken {
        std::unique_ptr<TokenTurn>& holder;
        ~FreeToken() { holder.reset(); }
    } freeToken{holder};
    for (const auto& waiter : page) {
        ASSERT_TRUE(waiter->waits());
    }
    ASSERT_TRUE(staying.waits());

    std::vector<int> looksBefore;
    for (const auto& waiter : page) {
        looksBefore.push_back(waiter->looks.load());
        waiter->gone = true;
    }
    for (std::size_t i = 0; i < page.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitFor([&] { return page[i]->returned.load(); })) << "a waiter stays for the holder";
        EXPECT_FALSE(page[i]->got.load());
        EXPECT_EQ(page[i]->code.load(), static_cast<int>(exception::ApplicationErrors::cancelledByUser));
        // A look may have begun before the client went; the next one leaves.
        EXPECT_LE(page[i]->looks.load(), looksBefore[i] + 2);
    }
    EXPECT_TRUE(holder->owns());
    EXPECT_FALSE(tokenFree(token)) << "the holder keeps the token";
    EXPECT_TRUE(staying.waits());

    holder.reset();
    ASSERT_TRUE(waitFor([&] { return staying.got.load(); }));
    EXPECT_TRUE(staying.owned.load());
    EXPECT_FALSE(tokenFree(token));
    staying.let();
    ASSERT_TRUE(waitFor([&] { return staying.returned.load(); }));
    EXPECT_TRUE(tokenFree(token));
}

// Turns on different tokens never wait for each other, and a turn that is moved is released once.
TEST(TokenTurnTest, TurnsOnOtherTokensAndMovedTurns) {
    TokenTurn first("token turn test token 1");
    TokenTurn second("token turn test token 2");
    EXPECT_TRUE(first.owns());
    EXPECT_TRUE(second.owns());
    TokenTurn moved(std::move(first));
    EXPECT_FALSE(first.owns());
    EXPECT_TRUE(moved.owns());
    second = std::move(moved);
    EXPECT_TRUE(second.owns());
    EXPECT_TRUE(tokenFree("token turn test token 2")) << "the turn replaced by the move was released";
    EXPECT_FALSE(tokenFree("token turn test token 1"));
    second = TokenTurn();
    EXPECT_TRUE(tokenFree("token turn test token 1"));
}

}  // namespace
}  // namespace korvo::plugin::process
