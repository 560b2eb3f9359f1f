#pragma once

// What the logger's tests share: the log folder's files, a captured console, a fixture that removes the sinks, a Qt
// application as the host has one and a real fault.
#include "testsupport/temp_dir.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/core.hpp>
#include <boost/log/trivial.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::loggertest {

namespace fs = boost::filesystem;

inline std::vector<fs::path> files(const fs::path& folder) {
    std::vector<fs::path> result;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        result.push_back(entry.path());
    }
    return result;
}

inline std::string readAll(const std::vector<fs::path>& paths) {
    std::string text;
    for (const fs::path& path : paths) {
        std::ifstream in(path.string(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

// Sends std::clog into a string while it lives.
class ClogCapture {
public:
    ClogCapture() : previous_(std::clog.rdbuf(buffer_.rdbuf())) {}
    ~ClogCapture() { std::clog.rdbuf(previous_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

class LoggerTest : public ::testing::Test {
protected:
    // The global logger is made on this thread, as the host makes it at start-up: Boost's first-use creation from
    // several threads at once is out of the thread sanitizer's sight.
    LoggerTest() { boost::log::trivial::logger::get(); }
    ~LoggerTest() override { boost::log::core::get()->remove_all_sinks(); }
    testsupport::TempDir temp;
};

// The application object of the host, made before the log is set up.
struct Application {
    int argc = 1;
    char name[16] = "host_unit_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
};

// A real fault, which no sanitizer check turns into an exit of its own first.
__attribute__((no_sanitize("address", "undefined"))) inline void fault() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Messages of the console's lines, in order.
inline std::vector<std::string> consoleMessages(const std::string& text) {
    std::vector<std::string> messages;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(">: ");
        messages.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return messages;
}

}  // namespace korvo::plugin::loggertest
