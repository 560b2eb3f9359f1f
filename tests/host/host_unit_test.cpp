// The host's logger set-up and protocol meta, in process.
#include "command_line.h"
#include "log_line.h"
#include "logger.h"
#include "logger_test_support.h"

#include "shared/config.h"
#include "shared/log_hold.h"
#include "testsupport/temp_dir.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sinks/sink.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtGlobal>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {
namespace {

using loggertest::ClogCapture;
using loggertest::consoleMessages;
using loggertest::files;
using loggertest::LoggerTest;
using loggertest::readAll;

namespace fs = boost::filesystem;

// The threshold is info, so the debug line reaches neither sink. The warning comes last for a
// reason: an info line may wait in memory until a warning is logged, so the file can be read right
// away with both lines in it.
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
    // The stamp has 26 characters, ten for the date, a blank and fifteen for a time with
    // microseconds, as in 2026-12-14 22:10:59.999999. regex_match must cover the whole text, so a
    // stray third line would fail here too.
    EXPECT_TRUE(boost::regex_match(file, boost::regex(R"(\[[-0-9: .]{26}\] \{0x[0-9a-f]+\}: kept info\n)"
                                                      R"(\[[-0-9: .]{26}\] \{0x[0-9a-f]+\}: kept warning\n)")))
        << file;
    // A console line names the severity and has no brackets around the time; a file line is the
    // other way round.
    EXPECT_TRUE(
        boost::regex_match(console.text(), boost::regex(R"([-0-9: .]{26} \{0x[0-9a-f]+\} <info>: kept info\n)"
                                                        R"([-0-9: .]{26} \{0x[0-9a-f]+\} <warning>: kept warning\n)")))
        << console.text();
}

// Log files are the user's alone whatever the umask: they carry the requests' texts.
TEST_F(LoggerTest, LogFilesArePrivate) {
    // Under this umask a file created with the usual 0666 would end up as 0644, readable by
    // others, so 0600 below can only come from the logger's own doing. The umask belongs to the
    // whole process and is put back before the first assertion that could leave the test.
    const mode_t previous = ::umask(022);
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, false);
    BOOST_LOG_TRIVIAL(info) << "a request's text";
    ::umask(previous);
    const std::vector<fs::path> logs = files(temp.path());
    ASSERT_EQ(logs.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(logs.front().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the nine permission
    // bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// No handler is installed here: the messages get into the log because initialize has set one for
// Qt. They carry the prefix "qt: ", which tells them from the program's own lines.
TEST_F(LoggerTest, QtMessagesReachBothSinksAtTheirLevels) {
    ClogCapture console;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, true);
    qDebug("dropped qt debug");
    qInfo("qt info");
    qWarning("qt warning %d", 7);
    qCritical("qt critical");
    // Gives Qt its default handler back, so that messages of later tests do not go through this
    // test's logger.
    qInstallMessageHandler(nullptr);

    const std::string file = readAll(files(temp.path()));
    EXPECT_EQ(file.find("dropped qt debug"), std::string::npos);
    for (const char* line : {"}: qt: qt info\n", "}: qt: qt warning 7\n", "}: qt: qt critical\n"}) {
        EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
    }
    // A critical Qt message is logged as error, not as fatal.
    for (const char* line : {"<info>: qt: qt info\n", "<warning>: qt: qt warning 7\n", "<error>: qt: qt critical\n"}) {
        EXPECT_NE(console.text().find(line), std::string::npos) << line << "\n" << console.text();
    }
}

// The threshold is warning here, so the info line is dropped by its level, while the error must
// reach the file and still leave the console empty.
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

// Lets every record be opened, so that records of any severity can be made; consumes nothing.
class OpenSink : public boost::log::sinks::sink {
public:
    // The false tells the logging core that this sink does not hand records over to another
    // thread.
    OpenSink() : sink(false) {}
    // The core opens a record only if some sink wants it; otherwise open_record returns an empty
    // one and the test would have nothing to format.
    bool will_consume(const boost::log::attribute_value_set&) override { return true; }
    void consume(const boost::log::record_view&) override {}
    void flush() override {}
};

// Our lines beside what Boost's own formatters of the two line formats make of the same records: times at the turn
// of a second, a day and a year, the thread of another record, each severity, an empty and a multi-line message.
TEST(LogLineTest, LinesAreThoseOfBoostsFormatters) {
    namespace logging = boost::log;
    namespace pt = boost::posix_time;
    using logging::trivial::severity_level;
    // The parser has to know the type behind %Severity% to print the level's name, so the factory
    // is registered before the formats are parsed.
    logging::register_simple_formatter_factory<severity_level, char>("Severity");
    const auto consoleFormat = logging::parse_formatter("%TimeStamp% {%ThreadID%} <%Severity%>: %Message%");
    const auto fileFormat = logging::parse_formatter("[%TimeStamp%] {%ThreadID%}: %Message%");
    const auto boostLine = [](const logging::formatter& format, const logging::record_view& record) {
        std::string line;
        logging::formatting_ostream stream(line);
        format(record, stream);
        // The stream buffers what is written to it; without the flush the returned string could
        // lack the end of the line.
        stream.flush();
        return line;
    };

    using ThreadId = logging::attributes::current_thread_id::value_type;
    ThreadId other;
    // The join comes before the id is used, so the write through the reference is finished by
    // then. The id is a plain value and stays usable after its thread has ended.
    std::thread([&other] {
        other = logging::attributes::current_thread_id().get_value().extract<ThreadId>().get();
    }).join();
    const ThreadId self = logging::attributes::current_thread_id().get_value().extract<ThreadId>().get();
    struct Case {
        pt::ptime time;
        ThreadId thread;
        severity_level severity;
        std::string message;
    };
    // The order matters, because each record follows on the one before: 59.999999 turns into the
    // next minute, the third record shares its second with the second one but has another thread
    // and other microseconds, and the fifth opens a new year. A formatter that reused a stale part
    // of the previous line would differ from Boost's here.
    const Case cases[] = {
        {pt::time_from_string("2026-12-14 22:10:59.999999"), self, severity_level::info, "session: one"},
        {pt::time_from_string("2026-12-14 22:11:00.000000"), self, severity_level::warning, "session: two"},
        {pt::time_from_string("2026-12-14 22:11:00.000501"), other, severity_level::error, ""},
        {pt::time_from_string("2026-12-31 23:59:59.123456"), self, severity_level::fatal, "a\nb \"c\""},
        {pt::time_from_string("2027-01-01 00:00:00.000001"), other, severity_level::trace, "ws: send: {}"},
        {pt::time_from_string("2027-01-01 00:00:00.000001"), self, severity_level::debug, "Иванов"},
    };
    const auto open = boost::make_shared<OpenSink>();
    logging::core::get()->add_sink(open);
    for (const Case& c : cases) {
        logging::attribute_set attributes;
        // Attributes handed to open_record take precedence over global ones of the same name, so
        // the record carries the case's time and thread rather than the current ones.
        attributes["TimeStamp"] = logging::attributes::make_constant(c.time);
        attributes["ThreadID"] = logging::attributes::make_constant(c.thread);
        attributes["Severity"] = logging::attributes::make_constant(c.severity);
        logging::record record = logging::core::get()->open_record(attributes);
        ASSERT_TRUE(record);
        // The stream is a temporary: it is destroyed at the end of the statement and so has put
        // the whole message into the record before lock makes the record read-only.
        logging::record_ostream(record) << c.message;
        const logging::record_view view = record.lock();
        std::string console;
        std::string file;
        logger::formatLines(view, &console, file);
        EXPECT_EQ(console, boostLine(consoleFormat, view));
        EXPECT_EQ(file, boostLine(fileFormat, view));
        // A null console pointer asks for the file line alone. The string still holds the line of
        // the first call, so the comparison also shows that it is replaced and not appended to.
        logger::formatLines(view, nullptr, file);
        EXPECT_EQ(file, boostLine(fileFormat, view));
    }
    // The core is shared by the whole process; left in place, this sink would go on accepting
    // records of every severity in later tests.
    logging::core::get()->remove_sink(open);
}

// The time stamp of a record is the local time, as Boost's local clock has it, also after the turn of a second.
TEST(LogLineTest, TheClockGivesTheLocalTime) {
    namespace pt = boost::posix_time;
    const logger::LocalClock clock;
    const pt::ptime start = pt::microsec_clock::local_time();
    pt::ptime ours = start;
    // The counter rises after each pass whose second differs from the starting one, and the loop
    // ends at two. Starting at 10.93 s, the passes at 10.93 and 10.98 count nothing, those at
    // 11.03 and 11.08 count one each. The five-second bound ends the loop if the clock under test
    // stands still.
    for (int seconds = 0; seconds < 2 && ours < start + pt::seconds(5);
         seconds += ours.time_of_day().seconds() != start.time_of_day().seconds()) {
        // Boost's clock is read on both sides of ours, so a second that was not carried over at
        // its turn would fall outside the two readings. Equal values are allowed, since the
        // readings can share a microsecond.
        const pt::ptime before = pt::microsec_clock::local_time();
        ours = clock.get_value().extract<pt::ptime>().get();
        const pt::ptime after = pt::microsec_clock::local_time();
        ASSERT_LE(before, ours);
        ASSERT_LE(ours, after);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(ours.time_of_day().seconds(), start.time_of_day().seconds()) << "no second turned within 5 s";
}

// Lines under a hold wait until the outermost hold ends, unless a line of a thread without one is written first,
// which takes them along in their order.
TEST_F(LoggerTest, HeldLinesAreWrittenWhenTheHoldEndsOrWithTheNextWrittenLine) {
    ClogCapture console;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, true);
    const auto file = [this] { return readAll(files(temp.path())); };
    {
        const LogHold hold;
        BOOST_LOG_TRIVIAL(info) << "held info";
        {
            const LogHold inner;
            BOOST_LOG_TRIVIAL(warning) << "held warning";
        }
        // The inner hold has ended by now, yet nothing may be written while the outer one lasts.
        EXPECT_EQ(console.text(), "");
        EXPECT_EQ(file(), "");
    }
    EXPECT_EQ(consoleMessages(console.text()), (std::vector<std::string>{"held info", "held warning"}));
    EXPECT_TRUE(boost::regex_search(file(), boost::regex(R"(\}: held info\n.*\}: held warning\n$)"))) << file();

    {
        const LogHold hold;
        BOOST_LOG_TRIVIAL(warning) << "held again";
        // Joined at once, so the line is written before the checks, while this thread's hold is
        // still open. The hold does not bind the other thread, whose line pushes the held one out
        // ahead of itself.
        std::thread([] { BOOST_LOG_TRIVIAL(warning) << "not held"; }).join();
        EXPECT_EQ(consoleMessages(console.text()),
                  (std::vector<std::string>{"held info", "held warning", "held again", "not held"}));
        EXPECT_TRUE(boost::regex_search(file(), boost::regex(R"(\}: held again\n.*\}: not held\n$)"))) << file();
    }
}

TEST_F(LoggerTest, RotationKeepsAtMostTheFileLimit) {
    // Files left by earlier runs count against the limit.
    for (int i = 0; i < 4; ++i) {
        const fs::path old = temp.path() / ("2000-01-01_00000" + std::to_string(i) + ".log");
        std::ofstream(old.string()) << "old\n";
        // The four files are made within moments of each other, so they get explicit times one
        // second apart; their age then follows their names and it is certain which are the oldest.
        fs::last_write_time(old, std::time_t(946684800 + i));
    }
    // At most 200 bytes a file and three files. Each line below takes more than 90 bytes with its
    // stamp and thread, so the size limit is passed by the third line at the latest and forty
    // lines rotate many times.
    logger::initialize(temp.path(), 200, 3, boost::log::trivial::info, false);
    for (int i = 0; i < 40; ++i) {
        BOOST_LOG_TRIVIAL(info) << "record " << i << " of a log that rotates after two hundred bytes";
    }
    // These are all info lines, which may still wait in memory, so the sinks are taken away before
    // the files are read.
    boost::log::core::get()->remove_all_sinks();
    const std::vector<fs::path> logs = files(temp.path());
    EXPECT_LE(logs.size(), 3u) << ::testing::PrintToString(logs);
    const std::string text = readAll(logs);
    // Rotations within one second reopen the same file name, so the new records fill one file and the two oldest
    // files of earlier runs make room for it.
    EXPECT_FALSE(fs::exists(temp.path() / "2000-01-01_000000.log"));
    // Four old files and one new make five; with a limit of three the two oldest must go.
    EXPECT_FALSE(fs::exists(temp.path() / "2000-01-01_000001.log"));
    EXPECT_NE(text.find("record 39 "), std::string::npos);
}

TEST_F(LoggerTest, AnInfoLineOrAHeldLineWaitsForAWarningOrTheFlushTimer) {
    // The flush timer needs an application object and its event loop.
    const loggertest::Application application;
    logger::initialize(temp.path(), 10485760, 50, boost::log::trivial::info, false);
    const auto file = [this] { return readAll(files(temp.path())); };

    BOOST_LOG_TRIVIAL(info) << "first info";
    EXPECT_EQ(file().find("first info"), std::string::npos) << "an info line alone costs no write";
    BOOST_LOG_TRIVIAL(warning) << "a warning";
    EXPECT_TRUE(boost::regex_search(file(), boost::regex(R"(\}: first info\n.*\}: a warning\n)"))) << file();

    BOOST_LOG_TRIVIAL(info) << "quiet info";
    // A line held by a hold that does not end (a request waiting for a person) gets there the same way.
    std::optional<LogHold> hold(std::in_place);
    BOOST_LOG_TRIVIAL(warning) << "held warning";
    QElapsedTimer waited;
    waited.start();
    // The timer can fire only while events are processed, so the wait runs the loop instead of
    // sleeping. It ends as soon as the line is there and gives up after ten seconds.
    while (file().find("}: held warning\n") == std::string::npos && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    EXPECT_TRUE(boost::regex_search(file(), boost::regex(R"(\}: quiet info\n.*\}: held warning\n)")))
        << "not in the file after " << waited.elapsed() << " ms";
    // The hold lasts until after the check, which shows that the line got to the file without the
    // hold's end.
    hold.reset();
}

// The name serves as the log folder and as part of the logged line; the function has to end the
// process.
struct AbnormalEnd {
    const char* name;
    std::function<void()> end;
};

TEST_F(LoggerTest, ALineLoggedJustBeforeTheProcessEndsIsInTheFile) {
    // A request to stop is answered by the application's event loop.
    const AbnormalEnd ends[] = {{"abort", [] { std::abort(); }},
                                {"fault", [] { loggertest::fault(); }},
                                {"stop",
                                 [] {
                                     ::raise(SIGTERM);
                                     QCoreApplication::exec();
                                 }},
                                {"exit", [] { std::exit(3); }}};
    for (const AbnormalEnd& end : ends) {
        const fs::path folder = temp.path() / end.name;
        const std::string line = std::string("last words before the ") + end.name;
        // The block runs in a child process, so the parent survives and can read the files left
        // behind. None of these ends unwinds the stack, so the hold's destructor cannot be what
        // writes the held line. The predicate accepts death by a signal, as with abort, or a
        // non-zero code such as 3; the empty pattern accepts any error output.
        EXPECT_EXIT(
            {
                const loggertest::Application application;
                logger::initialize(folder, 10485760, 50, boost::log::trivial::info, false);
                BOOST_LOG_TRIVIAL(info) << line;
                const LogHold hold;
                BOOST_LOG_TRIVIAL(warning) << "held " << line;
                end.end();
            },
            [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }, "")
            << end.name;
        const std::string text = readAll(files(folder));
        EXPECT_TRUE(boost::regex_search(text, boost::regex("\\}: " + line + "\n.*\\}: held " + line + "\n")))
            << end.name << ": " << text;
    }
}

// Looks only at the config's own entries, not at those of its dependencies, and keeps the
// container's order, which the expected lists rely on.
std::vector<std::string> protocolTypes(const format::Config& config) {
    std::vector<std::string> result;
    for (const format::Config::Meta& meta : config.meta) {
        if (meta.format.category == "protocol") {
            result.push_back(meta.format.type);
        }
    }
    return result;
}

// Each call takes out one protocol entry and puts in the new one: alpha and beta become beta and
// nmh, then nmh and ws.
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
    // The dependency has a protocol entry of type ws, the same type that is later added to the
    // config itself, so a mix-up of the two levels would show.
    config->dependencies.insert(ws);

    addProtocolMeta(config, "nmh");
    EXPECT_EQ(protocolTypes(*config), (std::vector<std::string>{"beta", "nmh"}));
    // The new entry starts with empty data; the "old" of the entry it replaced is not carried
    // over.
    EXPECT_EQ(config->meta.find(format::Config::Meta{{"nmh", "", "protocol", ""}, ""})->data, "");
    // Dependencies keep their own entries.
    EXPECT_EQ(config->dependencies.begin()->meta.size(), 1u);

    addProtocolMeta(config, "ws");
    EXPECT_EQ(protocolTypes(*config), (std::vector<std::string>{"nmh", "ws"}));
    // A null config has to be accepted; coming back without a crash is the whole check.
    addProtocolMeta(nullptr, "ws");
}

// No arguments, an ordinary web address, an extension address with capitals in its scheme and
// three plain words all have to give a null result.
TEST(PositionalArgumentsTest, NonBrowserStartsSelectNothing) {
    EXPECT_EQ(tools::handlePositionalArguments({}), nullptr);
    EXPECT_EQ(tools::handlePositionalArguments({"https://example.org"}), nullptr);
    EXPECT_EQ(tools::handlePositionalArguments({"Chrome-Extension://abc"}), nullptr);
    EXPECT_EQ(tools::handlePositionalArguments({"a", "b", "c"}), nullptr);
}

}  // namespace
}  // namespace korvo::plugin
