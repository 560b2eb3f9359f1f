// The log sink under threads that log at once, with and without holds; run under ThreadSanitizer too.
#include "logger.h"
#include "logger_test_support.h"
#include "shared/log_hold.h"

#include <boost/log/trivial.hpp>
#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {
namespace {

using loggertest::consoleMessages;
using loggertest::files;
using loggertest::LoggerTest;
using loggertest::readAll;

// Runs body(0) .. body(count - 1) on threads of their own at once and waits for them all.
template <typename Body>
void onThreads(int count, Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back(body, t);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// A console that takes a millisecond for each write, so that lines come while a write is under way.
class SlowConsole : public std::stringbuf {
public:
    SlowConsole() : previous_(std::clog.rdbuf(this)) {}
    ~SlowConsole() override { std::clog.rdbuf(previous_); }
    std::string text() const { return str(); }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::stringbuf::xsputn(data, size);
    }

private:
    std::streambuf* previous_;
};

TEST_F(LoggerTest, LinesOfThreadsLoggingAtOnceAllReachBothSinksWhole) {
    SlowConsole console;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, true);
    constexpr int threads = 4;
    constexpr int lines = 500;
    onThreads(threads, [](int t) {
        for (int i = 0; i < lines; ++i) {
            BOOST_LOG_TRIVIAL(info) << "thread " << t << " line " << i << " of many";
        }
    });
    boost::log::core::get()->flush();
    const std::string file = readAll(files(temp.path()));
    const std::string copy = console.text();
    const boost::regex line(R"(thread (\d) line (\d+) of many$)");
    for (const auto& [text, name] : {std::pair{file, "file"}, std::pair{copy, "console"}}) {
        std::vector<std::vector<int>> seen(threads, std::vector<int>(lines, 0));
        std::istringstream in(text);
        int count = 0;
        for (std::string each; std::getline(in, each); ++count) {
            boost::smatch match;
            ASSERT_TRUE(boost::regex_search(each, match, line)) << name << ": " << each;
            ++seen[std::stoul(match[1])][std::stoul(match[2])];
        }
        EXPECT_EQ(count, threads * lines) << name;
        for (int t = 0; t < threads; ++t) {
            EXPECT_EQ(std::count(seen[t].begin(), seen[t].end(), 1), lines) << name << ", thread " << t;
        }
    }
}

// A warning left to the thread that was writing the file at the time is on disk once that thread is done: no flush
// of the core is needed after threads that logged warnings have ended.
TEST_F(LoggerTest, WarningsOfThreadsLoggingAtOnceAreInTheFileWhenTheyEnd) {
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, false);
    constexpr int threads = 4;
    constexpr int lines = 300;
    onThreads(threads, [](int t) {
        for (int i = 0; i < lines; ++i) {
            BOOST_LOG_TRIVIAL(info) << "thread " << t << " info " << i;
            BOOST_LOG_TRIVIAL(warning) << "thread " << t << " warning " << i;
        }
    });
    const std::string file = readAll(files(temp.path()));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2 * threads * lines);
    for (int t = 0; t < threads; ++t) {
        EXPECT_NE(file.find("}: thread " + std::to_string(t) + " warning " + std::to_string(lines - 1) + "\n"),
                  std::string::npos);
    }
}

// The console, std::clog, whose first write waits, once it has begun, until the test lets it go on.
class HeldConsole : public std::stringbuf {
public:
    HeldConsole() : previous_(std::clog.rdbuf(this)) {}
    ~HeldConsole() override { std::clog.rdbuf(previous_); }
    bool waitWriting() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return writing_; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::string text() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return str();
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::unique_lock<std::mutex> lock(mutex_);
        writing_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
        return std::stringbuf::xsputn(data, size);
    }

private:
    std::streambuf* previous_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool writing_ = false;
    bool released_ = false;
};

TEST_F(LoggerTest, LinesThatComeDuringAWriteLeaveWithTheWritersNextWrite) {
    HeldConsole console;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, true);
    std::thread writer([] { BOOST_LOG_TRIVIAL(info) << "first"; });
    ASSERT_TRUE(console.waitWriting());
    // These return without waiting for the write under way.
    BOOST_LOG_TRIVIAL(info) << "second";
    BOOST_LOG_TRIVIAL(warning) << "third";
    EXPECT_EQ(console.text(), "");
    console.release();
    writer.join();
    EXPECT_EQ(consoleMessages(console.text()), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(boost::regex_search(readAll(files(temp.path())), boost::regex(R"(first\n.*second\n.*third\n)")));
}

// Threads answering requests under holds while another logs warnings freely: once the holds have ended every line is
// in both sinks, whole, each thread's in its order, without a flush (an info line alone would wait for the timer).
TEST_F(LoggerTest, HeldLinesOfThreadsAtOnceAreAllWrittenWhenTheirHoldsEnd) {
    loggertest::ClogCapture console;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, true);
    constexpr int threads = 4;
    constexpr int requests = 300;
    std::thread unheld([] {
        for (int i = 0; i < 2 * requests; ++i) {
            BOOST_LOG_TRIVIAL(warning) << "thread " << threads << " line " << i;
        }
    });
    onThreads(threads, [](int t) {
        for (int i = 0; i < requests; ++i) {
            const LogHold hold;
            BOOST_LOG_TRIVIAL(info) << "thread " << t << " line " << 2 * i;
            BOOST_LOG_TRIVIAL(warning) << "thread " << t << " line " << 2 * i + 1;
        }
    });
    unheld.join();
    const std::string file = readAll(files(temp.path()));
    std::string messages;
    for (const std::string& message : consoleMessages(console.text())) {
        messages += "}: " + message + "\n";
    }
    const boost::regex line(R"(\}: thread (\d) line (\d+)$)");
    for (const auto& [text, name] : {std::pair{file, "file"}, std::pair{messages, "console"}}) {
        std::vector<int> next(threads + 1, 0);
        std::istringstream in(text);
        for (std::string each; std::getline(in, each);) {
            boost::smatch match;
            ASSERT_TRUE(boost::regex_search(each, match, line)) << name << ": " << each;
            const std::size_t thread = std::stoul(match[1]);
            ASSERT_EQ(std::stoi(match[2]), next[thread]) << name << ", thread " << thread;
            ++next[thread];
        }
        EXPECT_EQ(next, std::vector<int>(threads + 1, 2 * requests)) << name;
    }
}

}  // namespace
}  // namespace korvo::plugin
