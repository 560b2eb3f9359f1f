/*
 * Checks that errors raised on several threads at the same time do not mix. Each thread has its
 * own MessageHandler, while all of them share the one Session. Expected texts are prepared
 * beforehand, threads collect mismatches in their own lists, and the assertions follow after the
 * join.
 */
#include "message_handler_support.h"
#include "testsupport/log_capture.h"

#include "process/exception.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {
namespace {

using namespace handlertest;
using exception::ApplicationErrors;
using exception::ApplicationException;

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

constexpr int threadCount = 4;
// Divisible by three, so each thread sends 100 requests of each kind. With four threads that makes
// 800 failures, the number of log entries expected at the end.
constexpr int rounds = 300;

// Four connections dispatch failing and succeeding requests at once, the failures of different codes and texts;
// every reply must describe its own request, whatever the other threads raise meanwhile.
TEST(MessageHandlerConcurrencyTest, EachReplyCarriesItsOwnError) {
    testsupport::LogCapture log;
    const std::array<ApplicationErrors, threadCount> codes{
        ApplicationErrors::dataNotFound, ApplicationErrors::notImplemented, ApplicationErrors::fileTooLarge,
        ApplicationErrors::invalidDataFormat};
    std::array<std::string, threadCount> composedTexts;
    std::array<std::string, threadCount> errorTexts;
    // The expected texts are made on one thread before the others start, so concurrent errors
    // cannot affect them.
    for (int t = 0; t < threadCount; ++t) {
        const ApplicationException e(codes[t]);
        composedTexts[t] = e.composed();
        errorTexts[t] = e.error();
    }
    const std::string generalText = ApplicationException(ApplicationErrors::generalError).composed();

    std::vector<std::unique_ptr<MessageHandler>> handlers;
    for (int t = 0; t < threadCount; ++t) {
        handlers.push_back(std::make_unique<MessageHandler>(Session::instance()));
    }
    std::atomic<int> ready{0};
    std::array<std::vector<std::string>, threadCount> faults;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threadCount) {
                std::this_thread::yield();
            }
            for (int i = 0; i < rounds; ++i) {
                const std::string own = "t" + std::to_string(t) + "-" + std::to_string(i);
                // The kinds are shifted by thread: in round 0 threads 0 to 3 send kinds 0, 1, 2
                // and 0, so failures and successes run side by side.
                const int kind = (i + t) % 3;
                const char* method = kind == 0 ? "applicationError" : kind == 1 ? "runtimeError" : "echo";
                // An application error is requested by its numeric code; the other methods carry
                // the request's own id as their text.
                const std::string data = kind == 0 ? std::to_string(static_cast<int>(codes[t])) : own;
                auto message = request(own, "echo", method, data);
                // The log text starts empty, so anything found there after a successful echo is
                // wrong.
                message->meta.data = {{"messageLog", ""}};
                State state = State::none;
                const MessagePtr reply = handlers[t]->handle(message, &state);
                std::string expectCode = "0";
                std::string expectError;
                std::string expectMessage;
                if (kind == 0) {
                    expectCode = std::to_string(static_cast<int>(codes[t]));
                    expectError = errorTexts[t];
                    expectMessage = composedTexts[t];
                } else if (kind == 1) {
                    // A runtime error has no code of its own and gets the general one. Thread 1 in
                    // round 0 expects the error "t1-0" and the general text followed by ": t1-0".
                    expectCode = "20001";
                    expectError = own;
                    expectMessage = generalText + ": " + own;
                }
                const std::string logText = reply ? reply->meta.data.at("messageLog") : std::string();
                // An application error's log text continues after the message with a tab and a
                // parenthesis, so only its beginning is compared; a runtime error's must match in
                // full.
                const bool ownLog = kind == 2   ? logText.empty()
                                    : kind == 1 ? logText == expectMessage
                                                : logText.rfind(expectMessage + "\t(", 0) == 0;
                // The null check comes first, since the later conditions read the reply.
                if (!reply || reply->id != own || reply->code != expectCode || reply->error != expectError ||
                    reply->errorMessage != expectMessage || (kind == 2 && reply->method.result != own) || !ownLog ||
                    state != (kind == 2 ? State::ok : State::error)) {
                    faults[t].push_back(own + ": code " + (reply ? reply->code : "-") + ", error " +
                                        (reply ? reply->error : "-") + ", message " +
                                        (reply ? reply->errorMessage : "-"));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_TRUE(faults[t].empty()) << "thread " << t << ": " << ::testing::PrintToString(faults[t]);
    }
    // Every failure logged its own text once.
    EXPECT_EQ(log.texts("session: exception handler: ").size(), static_cast<std::size_t>(threadCount * rounds * 2 / 3));
}

}  // namespace
}  // namespace korvo::plugin
