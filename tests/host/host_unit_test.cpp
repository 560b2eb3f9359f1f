// The host's logger set-up and protocol meta, in process.
#include "command_line.h"
#include "logger.h"

#include "shared/config.h"
#include "testsupport/temp_dir.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/core.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <QtGlobal>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

std::vector<fs::path> files(const fs::path& folder) {
    std::vector<fs::path> result;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        result.push_back(entry.path());
    }
    return result;
}

std::string readAll(const std::vector<fs::path>& paths) {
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
    ~LoggerTest() override { boost::log::core::get()->remove_all_sinks(); }
    testsupport::TempDir temp;
};

TEST_F(LoggerTest, LevelsAndLineFormatsOfBothSinks) {
    ClogCapture console;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, true);
    BOOST_LOG_TRIVIAL(debug) << "dropped debug";
    BOOST_LOG_TRIVIAL(info) << "kept info";
    BOOST_LOG_TRIVIAL(warning) << "kept warning";

    const std::vector<fs::path> logs = files(temp.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(boost::regex_match(logs.front().filename().string(), boost::regex(R"(\d{4}-\d{2}-\d{2}_\d{6}\.log)")));
    const std::string file = readAll(logs);
    EXPECT_TRUE(boost::regex_match(file, boost::regex(R"(\[[-0-9: .]{26}\] \{0x[0-9a-f]+\}: kept info\n)"
                                                      R"(\[[-0-9: .]{26}\] \{0x[0-9a-f]+\}: kept warning\n)")))
        << file;
    EXPECT_TRUE(
        boost::regex_match(console.text(), boost::regex(R"([-0-9: .]{26} \{0x[0-9a-f]+\} <info>: kept info\n)"
                                                        R"([-0-9: .]{26} \{0x[0-9a-f]+\} <warning>: kept warning\n)")))
        << console.text();
}

// Log files are the user's alone whatever the umask: they carry the requests' texts.
TEST_F(LoggerTest, LogFilesArePrivate) {
    const mode_t previous = ::umask(022);
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, false);
    BOOST_LOG_TRIVIAL(info) << "a request's text";
    ::umask(previous);
    const std::vector<fs::path> logs = files(temp.path());
    ASSERT_EQ(logs.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(logs.front().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, QtMessagesReachBothSinksAtTheirLevels) {
    ClogCapture console;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, true);
    qDebug("dropped qt debug");
    qInfo("qt info");
    qWarning("qt warning %d", 7);
    qCritical("qt critical");
    qInstallMessageHandler(nullptr);

    const std::string file = readAll(files(temp.path()));
    EXPECT_EQ(file.find("dropped qt debug"), std::string::npos);
    for (const char* line : {"}: qt: qt info\n", "}: qt: qt warning 7\n", "}: qt: qt critical\n"}) {
        EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
    }
    for (const char* line : {"<info>: qt: qt info\n", "<warning>: qt: qt warning 7\n", "<error>: qt: qt critical\n"}) {
        EXPECT_NE(console.text().find(line), std::string::npos) << line << "\n" << console.text();
    }
}

TEST_F(LoggerTest, WithoutConsoleNothingGoesToStandardError) {
    ClogCapture console;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::warning, false);
    BOOST_LOG_TRIVIAL(info) << "below the level";
    BOOST_LOG_TRIVIAL(error) << "kept error";
    EXPECT_EQ(console.text(), "");
    const std::string file = readAll(files(temp.path()));
    EXPECT_EQ(file.find("below the level"), std::string::npos);
    EXPECT_NE(file.find("}: kept error\n"), std::string::npos) << file;
}

TEST_F(LoggerTest, RotationKeepsAtMostTheFileLimit) {
    // Files left by earlier runs count against the limit.
    for (int i = 0; i < 4; ++i) {
        const fs::path old = temp.path() / ("2000-01-01_00000" + std::to_string(i) + ".log");
        std::ofstream(old.string()) << "old\n";
        fs::last_write_time(old, std::time_t(946684800 + i));
    }
    logger::initialize(temp.path(), 200, 3, boost::log::trivial::info, false);
    for (int i = 0; i < 40; ++i) {
        BOOST_LOG_TRIVIAL(info) << "record " << i << " of a log that rotates after two hundred bytes";
    }
    boost::log::core::get()->remove_all_sinks();
    const std::vector<fs::path> logs = files(temp.path());
    EXPECT_LE(logs.size(), 3u) << ::testing::PrintToString(logs);
    const std::string text = readAll(logs);
    // Rotations within one second reopen the same file name, so the new records fill one file and the two oldest
    // files of earlier runs make room for it.
    EXPECT_FALSE(fs::exists(temp.path() / "2000-01-01_000000.log"));
    EXPECT_FALSE(fs::exists(temp.path() / "2000-01-01_000001.log"));
    EXPECT_NE(text.find("record 39 "), std::string::npos);
}

std::vector<std::string> protocolTypes(const format::Config& config) {
    std::vector<std::string> result;
    for (const format::Config::Meta& meta : config.meta) {
        if (meta.format.category == "protocol") {
            result.push_back(meta.format.type);
        }
    }
    return result;
}

TEST(ProtocolMetaTest, ReplacesOnlyTheFirstOwnProtocolEntry) {
    auto config = boost::make_shared<format::Config>();
    for (const char* type : {"alpha", "beta"}) {
        format::Config::Meta meta;
        meta.format.type = type;
        meta.format.category = "protocol";
        meta.data = "old";
        config->meta.insert(meta);
    }
    format::Config ws;
    ws.format.type = "ws";
    format::Config::Meta endpoint;
    endpoint.format.type = "ws";
    endpoint.format.category = "protocol";
    endpoint.data = "ws://localhost:9000";
    ws.meta.insert(endpoint);
    config->dependencies.insert(ws);

    addProtocolMeta(config, "nmh");
    EXPECT_EQ(protocolTypes(*config), (std::vector<std::string>{"beta", "nmh"}));
    EXPECT_EQ(config->meta.find(format::Config::Meta{{"nmh", "", "protocol", ""}, ""})->data, "");
    // Dependencies keep their own entries.
    EXPECT_EQ(config->dependencies.begin()->meta.size(), 1u);

    addProtocolMeta(config, "ws");
    EXPECT_EQ(protocolTypes(*config), (std::vector<std::string>{"nmh", "ws"}));
    addProtocolMeta(nullptr, "ws");
}

TEST(PositionalArgumentsTest, NonBrowserStartsSelectNothing) {
    EXPECT_EQ(tools::handlePositionalArguments({}), nullptr);
    EXPECT_EQ(tools::handlePositionalArguments({"https://example.org"}), nullptr);
    EXPECT_EQ(tools::handlePositionalArguments({"Chrome-Extension://abc"}), nullptr);
    EXPECT_EQ(tools::handlePositionalArguments({"a", "b", "c"}), nullptr);
}

}  // namespace
}  // namespace korvo::plugin
