// The log when things go wrong: a fault whatever the log is doing, a request to stop that comes on the thread that
// writes, a log file that cannot be opened, and the lines no hold may keep.
#include "logger.h"
#include "logger_test_support.h"
#include "shared/log_hold.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>
#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {
namespace {

using namespace loggertest;
using Clock = std::chrono::steady_clock;

namespace fs = boost::filesystem;

// std::clog of a process about to end. Its first write, on the thread that writes, stalls (longer than any row may
// take), faults or raises a signal, after `beforeTrouble`; any later write leaves its text in `reentries`.
class TroubledConsole : public std::streambuf {
public:
    enum class Trouble { stall, fault, signal };

    explicit TroubledConsole(Trouble trouble, int signal = 0)
        : trouble_(trouble), signal_(signal), previous_(std::clog.rdbuf(this)) {}
    ~TroubledConsole() override { std::clog.rdbuf(previous_); }

    // Ends a stall.
    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        begun_.notify_all();
    }

    // Waits until the first write has begun.
    bool waitFirstWrite() {
        std::unique_lock<std::mutex> lock(mutex_);
        return begun_.wait_for(lock, std::chrono::seconds(10), [this] { return started_; });
    }

    std::function<void()> beforeTrouble;
    int reentries = -1;

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        if (!first_.exchange(false)) {
            if (reentries >= 0) {
                (void)!::write(reentries, data, static_cast<std::size_t>(size));
            }
            return size;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
        }
        begun_.notify_all();
        if (beforeTrouble) {
            beforeTrouble();
        }
        switch (trouble_) {
            case Trouble::stall: {
                std::unique_lock<std::mutex> lock(mutex_);
                begun_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
                break;
            }
            case Trouble::fault:
                fault();
                break;
            case Trouble::signal:
                ::raise(signal_);
                break;
        }
        return size;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char byte = traits_type::to_char_type(c);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    const Trouble trouble_;
    const int signal_;
    std::streambuf* const previous_;
    std::atomic<bool> first_{true};
    std::mutex mutex_;
    std::condition_variable begun_;
    bool started_ = false;
    bool released_ = false;
};

struct FaultCase {
    const char* name;
    TroubledConsole::Trouble trouble;
    // What the process does up to its fault, with the console in place and the log set up.
    std::function<void(TroubledConsole&)> untilTheFault;
    // A line the file must hold after the end; empty when the log could not be written.
    std::string written;
};

// However the log is caught by a fault, the process ends within seconds: the handler waits for no lock for long, has
// a hard end, and leaves alone a write that the fault cut off on its own thread.
TEST_F(LoggerTest, AFaultEndsTheProcessInTimeWhateverTheLogIsDoing) {
    const std::vector<FaultCase> cases{
        {"another thread's write never ends", TroubledConsole::Trouble::stall,
         [](TroubledConsole& console) {
             std::thread([] { BOOST_LOG_TRIVIAL(info) << "a line for the stalled console"; }).detach();
             ASSERT_TRUE(console.waitFirstWrite());
             fault();
         },
         ""},
        {"the handler's own write never ends", TroubledConsole::Trouble::stall,
         [](TroubledConsole&) {
             const LogHold hold;
             BOOST_LOG_TRIVIAL(info) << "held before the fault";
             fault();
         },
         "held before the fault"},
        {"the write faults while another line waits", TroubledConsole::Trouble::fault,
         [](TroubledConsole& console) {
             console.beforeTrouble = [] { std::thread([] { BOOST_LOG_TRIVIAL(info) << "waits meanwhile"; }).join(); };
             BOOST_LOG_TRIVIAL(info) << "the write that faults";
         },
         ""},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = temp.path() / c.name;
        const fs::path reentries = temp.path() / (std::string(c.name) + " reentries");
        const auto started = Clock::now();
        EXPECT_EXIT(
            {
                TroubledConsole console(c.trouble);
                console.reentries = ::open(reentries.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                logger::initialize(folder, 10485760, 50, boost::log::trivial::info, true);
                c.untilTheFault(console);
            },
            [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }, "");
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
        if (!c.written.empty()) {
            EXPECT_NE(readAll(files(folder)).find("}: " + c.written + "\n"), std::string::npos);
        }
        EXPECT_EQ(readAll({reentries}), "") << "the console was written again from the thread whose write faulted";
    }
}

// A request to stop that comes while its thread writes a batch of lines is answered by the event loop once that write
// is done: every line is in the file, and the process ends by the signal as it did.
TEST_F(LoggerTest, ARequestToStopOnTheWritingThreadLosesNoLine) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const fs::path folder = temp.path() / std::to_string(signal);
        EXPECT_EXIT(
            {
                const Application application;
                TroubledConsole console(TroubledConsole::Trouble::signal, signal);
                logger::initialize(folder, 10485760, 50, boost::log::trivial::info, true);
                {
                    const LogHold hold;
                    for (int i = 0; i < 3; ++i) {
                        BOOST_LOG_TRIVIAL(info) << "batch line " << i;
                    }
                }
                BOOST_LOG_TRIVIAL(info) << "after the request";
                QCoreApplication::exec();
            },
            ::testing::KilledBySignal(signal), "");
        const std::string text = readAll(files(folder));
        EXPECT_TRUE(boost::regex_search(
            text,
            boost::regex(R"(\}: batch line 0\n.*\}: batch line 1\n.*\}: batch line 2\n.*\}: after the request\n)")))
            << text;
    }
}

// A log folder that has become a file, in which no log file can be opened: no log call throws, the console keeps
// every line and says once what is wrong, and once the folder is back the next line is in the file, once.
TEST_F(LoggerTest, ALogFileThatCannotBeOpenedNeitherThrowsNorStopsTheLog) {
    ClogCapture console;
    const fs::path folder = temp.path() / "logs";
    logger::initialize(folder, 10485760, 50, boost::log::trivial::info, true);
    fs::remove_all(folder);
    std::ofstream(folder.string()) << "not a folder\n";
    EXPECT_NO_THROW(BOOST_LOG_TRIVIAL(info) << "lost info");
    EXPECT_NO_THROW(BOOST_LOG_TRIVIAL(warning) << "lost warning");
    EXPECT_NO_THROW(BOOST_LOG_TRIVIAL(error) << "lost error");
    EXPECT_NO_THROW(boost::log::core::get()->flush());

    std::vector<std::string> messages = consoleMessages(console.text());
    const auto reports = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("logger: the log file cannot be written: ", 0) == 0;
    });
    EXPECT_EQ(reports, 1) << console.text();
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [](const std::string& m) { return m.rfind("logger: ", 0) == 0; }),
                   messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"lost info", "lost warning", "lost error"}));

    fs::remove(folder);
    fs::create_directory(folder);
    BOOST_LOG_TRIVIAL(warning) << "after the repair";
    EXPECT_TRUE(boost::regex_match(readAll(files(folder)), boost::regex(R"(\[[^\]]*\] \{[^}]*\}: after the repair\n)")))
        << readAll(files(folder));
}

// The flush timer runs on the event loop's thread: a console that takes another thread's write and does not give it
// back (nobody reads it) must not freeze the tray and every dialog with it.
TEST_F(LoggerTest, TheFlushTimerNeverWaitsForAStalledConsole) {
    const Application application;
    TroubledConsole console(TroubledConsole::Trouble::stall);
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, true);
    std::thread writer([] { BOOST_LOG_TRIVIAL(warning) << "a line for the stalled console"; });
    ASSERT_TRUE(console.waitFirstWrite());

    // Past two ticks of the flush timer, the loop turns every 50 ms as asked.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
        if (last >= 2500) {
            QCoreApplication::quit();
        }
    });
    ticks.start(50);
    // A loop held by the flush ends the test anyway: the stall is given up after a while, from another thread.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(doneMutex);
        doneChanged.wait_for(lock, std::chrono::seconds(8), [&] { return done; });
        console.release();
    });
    QCoreApplication::exec();
    {
        const std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
    }
    doneChanged.notify_all();
    guard.join();
    writer.join();
    EXPECT_LT(longestGap, 500) << "the event loop stood still while the console stalled";
}

// Errors and worse are written at once under a hold, and take the held lines before them along.
TEST_F(LoggerTest, ErrorLinesAreNeverHeld) {
    ClogCapture console;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, true);
    const LogHold hold;
    BOOST_LOG_TRIVIAL(warning) << "held warning";
    EXPECT_EQ(console.text(), "");
    BOOST_LOG_TRIVIAL(error) << "an error";
    EXPECT_EQ(consoleMessages(console.text()), (std::vector<std::string>{"held warning", "an error"}));
    BOOST_LOG_TRIVIAL(fatal) << "a fatal line";
    EXPECT_EQ(consoleMessages(console.text()), (std::vector<std::string>{"held warning", "an error", "a fatal line"}));
    EXPECT_TRUE(boost::regex_search(readAll(files(temp.path())),
                                    boost::regex(R"(\}: held warning\n.*\}: an error\n.*\}: a fatal line\n$)")));
}

}  // namespace
}  // namespace korvo::plugin
