// The GUI-thread agent while the client of the calling thread's request goes away: the PIN dialog it waits for
// closes as cancelled, no PIN is tried, and the calling thread is free again. A client that stays changes nothing.
#include "error_record/request_client.h"
#include "fake_auth_handle.h"
#include "ui/login.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace korvo::plugin::ui {
namespace {

using fake::FakeAuthHandle;

// The two ends of a connection: the request's (the host's) and the client's.
class Connection {
public:
    Connection() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0); }
    ~Connection() {
        for (const int end : ends_) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int host() const { return ends_[0]; }
    void clientGoes() {
        ::close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2] = {-1, -1};
};

TEST(UiAgentTest, AClientThatGoesCancelsItsPinDialog) {
    enum class Client { goesMeanwhile, goneBefore, stays };
    const struct {
        const char* what;
        Client client;
        int dialogs;
    } cases[] = {
        {"the client goes while the dialog is open", Client::goesMeanwhile, 1},
        {"the client has gone before the prompt", Client::goneBefore, 0},
        {"the client stays", Client::stays, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connection connection;
        if (c.client == Client::goneBefore) {
            connection.clientGoes();
        }
        FakeAuthHandle::Script script;
        script.withSession = false;
        auto handle = std::make_shared<FakeAuthHandle>("agent-client", script);
        const auto started = std::chrono::steady_clock::now();
        const fake::PromptOutcome outcome = fake::promptOnWorker(
            [&] {
                const process::RequestClientScope client(connection.host());
                return login(handle);
            },
            [&](PinDialog& dialog) {
                if (c.client == Client::goesMeanwhile) {
                    fake::pinEdit(dialog)->setText("1234");
                    connection.clientGoes();
                } else {
                    fake::enterPin(dialog, "1234");
                }
            });
        EXPECT_EQ(outcome.dialogsShown, c.dialogs);
        if (c.client == Client::stays) {
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(outcome.status, 0);
        } else {
            EXPECT_EQ(outcome.errorCode(), 20003);
            EXPECT_TRUE(handle->tried.empty()) << "a PIN was tried for a client that has gone";
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        }
        EXPECT_EQ(process::requestClient(), -1) << "the worker's client stays on the worker";
    }
}

}  // namespace
}  // namespace korvo::plugin::ui
