// A connection's view of its client's goodbye stays to be asked and withdrawn while the process ends: a plug-in's
// connection thread may end, and withdraw it, while static destructors run.
#include "process/client_goodbye.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvo::plugin::process {
namespace {

struct Told : Goodbye {
    bool said() const noexcept override { return true; }
};

const Told told;
// No socket of the process has this number.
constexpr int socket = 1000003;

// Made before the record of the views is first used, so ended after everything its use made for the process's end.
struct AtExit {
    ~AtExit() {
        const bool asked = saidGoodbye(socket);
        withdrawGoodbye(socket, told);
        if (!asked) {
            std::_Exit(3);
        }
    }
} atExit;

TEST(ClientGoodbyeTest, AViewIsAskedAndWithdrawnWhileTheProcessEnds) {
    publishGoodbye(socket, told);
    EXPECT_TRUE(saidGoodbye(socket));
}

}  // namespace
}  // namespace korvo::plugin::process
