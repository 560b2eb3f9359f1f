/*
 * Starts the host program with different command lines and judges each run from outside: by its
 * exit code, its log lines, the launchctl calls and the files it leaves. A test lays out a
 * HostRun, writes the configuration before the start, runs the host to its end (or leaves it
 * listening) and then picks log lines by their prefix. Missing lines count as much as present
 * ones: no "core: start" means no session began, no "protocol: thread " means no protocol was run.
 * Two parameterised suites gather command lines that must end alike; the other tests each follow
 * one option or one kind of bad input.
 */
#include "host_fixture.h"

#include "shared/json/binding.h"
#include "shared/message.h"
#include "testsupport/deep_json.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::plugin::test {
namespace {

namespace fs = boost::filesystem;

const std::string korvoAgent = "/Library/LaunchAgents/korvo.plugin.plist";

// Compares whole lines, so a longer line that merely contains the text does not count.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The echo module hands method.data back as method.result, so a caller passes a distinctive text
// and looks for it in the reply.
format::Message echoRequest(const std::string& id, const std::string& data) {
    format::Message message;
    message.id = id;
    message.module.type = "echo";
    message.module.version = "1.3.19.0";
    message.method.type = "echo";
    message.method.data = data;
    message.meta.format.type = "message";
    message.meta.format.version = "1.0.0.0";
    return message;
}

// The reply of a "core: singleshot " line.
format::Message singleShotReply(const HostRun& host) {
    const std::vector<std::string> lines = host.messages("core: singleshot ");
    // A function that returns a value cannot use ASSERT_*, so a wrong count is recorded here and
    // an empty message goes back. The caller's checks then run on empty fields instead of on
    // front() of an empty vector.
    if (lines.size() != 1) {
        ADD_FAILURE() << "expected one singleshot reply\n" << host.dump();
        return {};
    }
    // messages() leaves the prefix on the line; it is cut off so that the parser sees the JSON
    // alone.
    return json_dto::from_json<format::Message>(lines.front().substr(std::string("core: singleshot ").size()));
}

// Runs that end without the session: the launch agent is loaded, or only the user agent is written.
struct WithoutSession {
    const char* name;
    std::vector<std::string> arguments;
    // Chooses the expected outcome: true for one launchctl load and its log line, false for the
    // user-agent line and no launchctl call.
    bool loadsAgent;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const WithoutSession& start, std::ostream* out) {
    *out << start.name;
}

class WithoutSessionTest : public ::testing::TestWithParam<WithoutSession> {};

TEST_P(WithoutSessionTest, EndsWithZeroAndStartsNothing) {
    HostRun host;
    host.writeUserConfig(HostRun::userConfig(freePort()));
    ASSERT_EQ(host.runToEnd(GetParam().arguments), 0) << host.dump();
    EXPECT_TRUE(host.messages("core: start").empty()) << host.dump();
    if (GetParam().loadsAgent) {
        // Comparing with a one-element list also proves that launchctl was called once and with
        // nothing else.
        EXPECT_EQ(host.launchctl(), std::vector<std::string>{"load " + korvoAgent});
        EXPECT_EQ(host.messages("core: launchctl load "),
                  std::vector<std::string>{"core: launchctl load " + korvoAgent});
    } else {
        EXPECT_TRUE(host.launchctl().empty());
        const std::vector<std::string> agent = host.messages("user agent: ");
        ASSERT_EQ(agent.size(), 1u) << host.dump();
        // User and machine name differ from one computer to the next, so any text without a quote
        // passes for them, while the process name is fixed. regex_match must cover the whole line,
        // so an additional field would fail.
        EXPECT_TRUE(boost::regex_match(
            agent.front(), boost::regex(R"(user agent: \{"user":"[^"]*","pc":"[^"]*","process":"korvo-host"\})")))
            << agent.front();
        // After the argument line only the user-agent line.
        const auto records = host.records();
        ASSERT_EQ(records.size(), 2u) << host.dump();
        EXPECT_EQ(records.front().second.rfind("core: ", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Host, WithoutSessionTest,
    ::testing::Values(WithoutSession{"NoArguments", {}, true},
                      WithoutSession{"OnePlainArgument", {"https://example.org"}, true},
                      WithoutSession{"ThreeArguments", {"a", "b", "c"}, true}, WithoutSession{"Agent", {"-a"}, false},
                      WithoutSession{"AgentWithOtherOptions", {"--agent", "-r", "request.json", "-P", "ws"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostTest, LogFileNameAndLineFormat) {
    HostRun host;
    ASSERT_EQ(host.runToEnd({"-a"}), 0) << host.dump();
    const std::vector<fs::path> files = host.logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(boost::regex_match(files.front().filename().string(), boost::regex(R"(\d{4}-\d{2}-\d{2}_\d{6}\.log)")))
        << files.front();
    const std::vector<std::string> lines = splitLines(readFile(files.front()));
    ASSERT_EQ(lines.size(), 2u);
    // The group at the end captures the message behind the time and the braces, so the checks
    // below compare match[1] without the parts that change with every run.
    const boost::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \{0x[0-9a-f]+\}: (.*))");
    boost::smatch match;
    ASSERT_TRUE(boost::regex_match(lines.front(), match, line)) << lines.front();
    EXPECT_EQ(match[1].str(), "core: " + (host.bin() / "korvo-host").string() + " -a");
    ASSERT_TRUE(boost::regex_match(lines.back(), match, line)) << lines.back();
    EXPECT_EQ(match[1].str().rfind("user agent: {", 0), 0u);

    // A second start keeps the earlier file; a file opened within the same second is appended to.
    ASSERT_EQ(host.runToEnd({"-a"}), 0) << host.dump();
    // Counts over all files because the second run may or may not fall within the same second: one
    // file with 4 lines or two files with 2 lines each both give 4. A start that overwrote the
    // earlier file would leave 2.
    std::size_t total = 0;
    for (const fs::path& file : host.logFiles()) {
        total += splitLines(readFile(file)).size();
    }
    EXPECT_EQ(total, 4u);
}

TEST(HostTest, RequestFileIsAnsweredAndLogged) {
    HostRun host;
    host.writeUserConfig(HostRun::userConfig(freePort()));
    const fs::path request = host.root() / "request.json";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the host starts to read it.
    std::ofstream(request.string()) << json_dto::to_json(echoRequest("file-1", "from a file"));

    ASSERT_EQ(host.runToEnd({"-r", request.string()}), 0) << host.dump();
    EXPECT_TRUE(has(host.messages("core: process singleshot from "),
                    "core: process singleshot from \"" + request.string() + "\""))
        << host.dump();
    const format::Message reply = singleShotReply(host);
    EXPECT_EQ(reply.id, "file-1");
    EXPECT_EQ(reply.code, "0");
    EXPECT_EQ(reply.method.result, "from a file");
    // A request from a file is answered without any protocol being started.
    EXPECT_TRUE(host.messages("protocol: thread ").empty());
    const auto records = host.records();
    ASSERT_FALSE(records.empty());
    const auto finish = std::find_if(records.begin(), records.end(),
                                     [](const auto& record) { return record.second == "core: finish"; });
    ASSERT_NE(finish, records.end()) << host.dump();
    const auto answered = std::find_if(records.begin(), records.end(), [](const auto& record) {
        return record.second.rfind("core: singleshot ", 0) == 0;
    });
    // Both iterators point into the same records, so the smaller one was logged earlier. Had no
    // reply been logged, answered would be end() and this check would fail too.
    EXPECT_LT(answered, finish);
    // The start line names the configuration and this process.
    const std::vector<std::string> start = host.messages("core: start, ");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_TRUE(boost::regex_match(start.front(), boost::regex(R"(core: start, category: korvo\.plugin, version: )"
                                                               R"(1\.3\.19\.0, process: \d+, thread: \d+)")))
        << start.front();
}

TEST(HostTest, RequestFileMissingOrBroken) {
    HostRun host;
    host.writeUserConfig(HostRun::userConfig(freePort()));
    // The name holds a space, an ampersand and quotes to pin down how a path is logged.
    // Boost.Filesystem puts a path in quotes and sets & before every quote or ampersand inside it,
    // so & becomes && and "file" becomes &"file&" in the line expected below.
    const fs::path missing = host.root() / "no such & \"file\".json";
    ASSERT_EQ(host.runToEnd({"--request", missing.string()}), 0) << host.dump();
    EXPECT_TRUE(has(host.messages("core: process singleshot from "),
                    "core: process singleshot from \"" + (host.root() / "no such && &\"file&\".json").string() + "\""))
        << host.dump();
    // The handler gives back the request that carries the failure.
    format::Message reply = singleShotReply(host);
    EXPECT_EQ(reply.error, "request not exists");
    EXPECT_FALSE(host.messages("core: finish").empty());

    const fs::path broken = host.root() / "broken.json";
    // Valid JSON that lacks fields a message must have, so the refusal comes from binding the
    // fields and not from the syntax. The exit code is still 0: a bad request is reported in the
    // reply, not by the process.
    std::ofstream(broken.string()) << R"({"id":"b","module":{"type":"echo"}})";
    ASSERT_EQ(host.runToEnd({"-r", broken.string()}), 0) << host.dump();
    // The same host has now run twice, and singleShotReply accepts exactly one reply line, so this
    // relies on messages() giving the lines of the latest run.
    reply = singleShotReply(host);
    EXPECT_NE(reply.error.find("mandatory field"), std::string::npos) << reply.error;
    EXPECT_FALSE(host.messages("core: finish").empty());

    // Read as every JSON file is: a byte-order mark in front, as an editor saves it, is no part of the request.
    const fs::path marked = host.root() / "marked.json";
    std::ofstream(marked.string()) << "\xEF\xBB\xBF" << json_dto::to_json(echoRequest("marked", "with a mark"));
    ASSERT_EQ(host.runToEnd({"-r", marked.string()}), 0) << host.dump();
    reply = singleShotReply(host);
    EXPECT_EQ(reply.code, "0") << reply.error;
    EXPECT_EQ(reply.method.result, "with a mark");
}

TEST(HostTest, AlgorithmsQueryGoesToTheCryptoModule) {
    for (const bool crypto : {true, false}) {
        SCOPED_TRACE(crypto ? "with the crypto module" : "without a crypto module");
        HostRun::Layout layout;
        layout.crypto = crypto;
        HostRun host(layout);
        host.writeUserConfig(HostRun::userConfig(freePort()));
        ASSERT_EQ(host.runToEnd({"-A", "Crypto-Pro GOST R 34.10-2012"}), 0) << host.dump();
        EXPECT_EQ(host.messages("core: process algorithms from "),
                  std::vector<std::string>{"core: process algorithms from Crypto-Pro GOST R 34.10-2012"});
        // This prefix also matches the "core: algorithms failed: " lines, so answers holds the
        // failures as well as the final answer. With one failure, failed has 1 entry and answers
        // has 2; with none, 0 and 1.
        const std::vector<std::string> answers = host.messages("core: algorithms ");
        const std::vector<std::string> failed = host.messages("core: algorithms failed: ");
        if (crypto) {
            // Whatever the crypto module answers is logged once, after its error when it has one.
            ASSERT_EQ(answers.size(), failed.size() + 1) << host.dump();
        } else {
            // Without the module the outcome is fixed: one failure, then the line saying that
            // nothing was found, in that order.
            ASSERT_EQ(failed.size(), 1u) << host.dump();
            EXPECT_EQ(answers, (std::vector<std::string>{failed.front(), "core: algorithms no algorithms found"}));
        }
        EXPECT_FALSE(host.messages("core: finish").empty());
        EXPECT_TRUE(host.messages("protocol: thread ").empty());
    }
}

TEST(HostTest, AlgorithmsWithoutProviderRunsTheProtocol) {
    HostRun host;
    const std::uint16_t port = freePort();
    host.writeUserConfig(HostRun::userConfig(port));
    // With no provider after -A the host goes on to serve its protocol and does not end by itself,
    // so it is started without waiting for an exit. The log is read after the port is listening,
    // when the protocol's thread line has been written.
    host.start({"-A"});
    ASSERT_TRUE(host.waitListening(port)) << host.dump();
    EXPECT_TRUE(host.messages("core: process algorithms from ").empty());
    EXPECT_EQ(host.messages("protocol: thread ").size(), 1u);
}

// Browser starts select the user configuration with the protocol "nmh", which is not loaded here: the core job ends
// at once.
struct BrowserStart {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const BrowserStart& start, std::ostream* out) {
    *out << start.name;
}

class BrowserStartTest : public ::testing::TestWithParam<BrowserStart> {};

TEST_P(BrowserStartTest, SelectsNmh) {
    HostRun host;
    host.writeUserConfig(HostRun::userConfig(freePort()));
    ASSERT_EQ(host.runToEnd(GetParam().arguments), 0) << host.dump();
    // The whole line is compared, so the start must set the format type and category and leave
    // version, description and data empty.
    EXPECT_EQ(host.messages("core: set meta "),
              std::vector<std::string>{R"(core: set meta {"format":{"type":"nmh","version":"","category":"protocol",)"
                                       R"("description":""},"data":""})"});
    EXPECT_FALSE(host.messages("core: start").empty());
    EXPECT_TRUE(host.messages("protocol: thread ").empty());
    EXPECT_FALSE(host.messages("core: finish").empty());
    EXPECT_TRUE(host.launchctl().empty());
}

// Three shapes count as a browser start: the -p option, a lone extension origin, and two plain
// arguments. Their neighbours in WithoutSessionTest, a lone web address and three plain arguments,
// load the launch agent instead, so a change to how arguments are told apart should be checked
// against both suites.
INSTANTIATE_TEST_SUITE_P(Host, BrowserStartTest,
                         ::testing::Values(BrowserStart{"ParentWindow", {"-p", "12345"}},
                                           BrowserStart{"ExtensionOrigin", {"chrome-extension://abcdefghijklmnop/"}},
                                           BrowserStart{"TwoArguments", {"/path/to/manifest.json", "anything"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A browser start too goes on with the default configuration in place of one it cannot read, as every start does
// (host_damaged_config_test.cpp): the session starts, the launch agent is not asked for.
TEST(HostTest, UnreadableUserConfigurationStartsWithTheDefault) {
    HostRun host;
    host.writeUserConfig("{ not json");
    ASSERT_EQ(host.runToEnd({"-p", "1"}), 0) << host.dump();
    EXPECT_TRUE(host.launchctl().empty());
    EXPECT_FALSE(host.messages("core: start").empty()) << host.dump();
    // Equal contents show that the damaged file was replaced on disk, not just passed over for
    // this run.
    EXPECT_EQ(readFile(host.userConfigFile()), readFile(host.defaultConfigFile()));
}

// The user configuration and a request file are read at start by the one parser: nested deeper than any stack,
// whatever the shape (a chain of dependencies too, which reads as configurations all the way down), the configuration
// is unreadable as any other damaged one is, kept aside and replaced by the default, and the request file is answered
// with the parser's refusal; the host runs to its end.
TEST(HostTest, TextsNestedTooDeepAreRefusedAtStart) {
    const auto deep = testsupport::deepJsonTexts();
    // A copy, because the chain of dependencies added below is meant for configurations alone; the
    // request files further down use the unextended list.
    std::vector<testsupport::DeepJson> configurations = deep;
    const std::string dependency = R"({"dependencies":[)";
    // Each level opens with the 17 characters of dependency and closes with "]}", around an
    // innermost "{}". The last field is computed from the opening's length, here 256 * 17 = 4352,
    // so it follows if that text is changed.
    configurations.push_back({"200,000 levels of dependencies, closed", testsupport::nestedJson(dependency, "{}", "]}"),
                              256 * dependency.size()});
    for (const auto& text : configurations) {
        SCOPED_TRACE("the user configuration: " + text.name);
        HostRun host;
        host.writeUserConfig(text.text);
        ASSERT_EQ(host.runToEnd({"-p", "1"}), 0) << host.dump();
        EXPECT_TRUE(host.launchctl().empty());
        const std::vector<std::string> logged = host.messages("core: user config not readable: ");
        ASSERT_EQ(logged.size(), 1u) << host.dump();
        // Compares just the start of the line, up to "kept as "; the name under which the damaged
        // file was kept is left open.
        EXPECT_EQ(logged.front().rfind("core: user config not readable: " + host.userConfigFile().string() +
                                           ", reason: " + text.error() + "; kept as ",
                                       0),
                  0u)
            << logged.front();
        EXPECT_FALSE(host.messages("core: start").empty()) << host.dump();
    }
    for (const auto& text : deep) {
        SCOPED_TRACE("a request file: " + text.name);
        HostRun host;
        host.writeUserConfig(HostRun::userConfig(freePort()));
        const fs::path request = host.root() / "deep.json";
        // Binary mode writes the text byte for byte, with no line-end translation.
        std::ofstream(request.string(), std::ios::binary) << text.text;
        ASSERT_EQ(host.runToEnd({"-r", request.string()}), 0) << host.dump();
        EXPECT_NE(singleShotReply(host).error.find(text.error()), std::string::npos) << host.dump();
        EXPECT_FALSE(host.messages("core: finish").empty());
    }
}

TEST(HostTest, StartupFailuresExitWithOne) {
    // No handler module at all: the session refuses to start.
    HostRun::Layout layout;
    // Both handler modules are left out; the other tests that drop crypto keep echo, and there the
    // host still runs to its end with 0.
    layout.crypto = false;
    layout.echo = false;
    HostRun host(layout);
    host.writeUserConfig(HostRun::userConfig(freePort()));
    EXPECT_EQ(host.runToEnd({"-P", "ws"}), 1) << host.dump();
    const auto records = host.records();
    // A record pairs a severity with its message. The first one of severity "error" must be the
    // exception that ended the run; the reason itself is looked for in the full dump.
    const auto error =
        std::find_if(records.begin(), records.end(), [](const auto& record) { return record.first == "error"; });
    ASSERT_NE(error, records.end()) << host.dump();
    EXPECT_EQ(error->second.rfind("exception: ", 0), 0u);
    EXPECT_NE(host.dump().find("session: no handler found"), std::string::npos) << host.dump();

    // No default configuration to normalise against.
    HostRun bare;
    // A fresh host with the standard layout, so its handlers are in place and the removed default
    // configuration is what makes the start fail.
    bare.writeUserConfig(HostRun::userConfig(freePort()));
    fs::remove(bare.defaultConfigFile());
    EXPECT_EQ(bare.runToEnd({"-P", "ws"}), 1) << bare.dump();
    EXPECT_NE(bare.dump().find("no default config specified"), std::string::npos) << bare.dump();
}

// "config" runs the runtime-environment reset alone and exits, whatever else stands on the command line.
TEST(HostTest, ConfigOptionResetsTheEnvironmentOnly) {
    HostRun host;
    // The reset expects the folders of all three token makers, even empty ones. Only jacarta gets
    // a library, whose arrival beside the executable is checked below.
    fs::create_directories(host.bin() / "rutoken/resource/mac/all_archs");
    fs::create_directories(host.root() / "tokens/jacarta/resource/mac/all_archs");
    fs::create_directories(host.root() / "tokens/esmart/resource/mac/X86_64");
    std::ofstream((host.root() / "tokens/jacarta/resource/mac/all_archs/libjacarta.dylib").string()) << "jacarta";
    const fs::path given = host.root() / "Given Config.json";
    const std::string text = HostRun::userConfig(freePort());
    std::ofstream(given.string()) << text;

    ASSERT_EQ(host.runToEnd({"-c", given.string(), "-r", "request.json"}), 0) << host.dump();
    EXPECT_EQ(host.messages("process program option: config "),
              std::vector<std::string>{"process program option: config \"" + given.string() + "\""});
    // The given file becomes both the user's and the default configuration, copied unchanged.
    EXPECT_EQ(readFile(host.userConfigFile()), text);
    EXPECT_EQ(readFile(host.defaultConfigFile()), text);
    EXPECT_EQ(readFile(host.bin() / "libjacarta.dylib"), "jacarta");
    EXPECT_TRUE(host.messages("core: start").empty());
    EXPECT_TRUE(host.messages("core: process singleshot").empty());
    EXPECT_TRUE(host.launchctl().empty());

    // A file that is no configuration changes nothing and still ends with 0.
    const std::string before = readFile(host.userConfigFile());
    ASSERT_EQ(host.runToEnd({"--config", (host.root() / "missing.json").string()}), 0) << host.dump();
    EXPECT_EQ(readFile(host.userConfigFile()), before);

    // A missing token folder stops the reset: exit code 1.
    fs::remove_all(host.root() / "tokens/esmart");
    EXPECT_EQ(host.runToEnd({"-c", given.string()}), 1) << host.dump();
}

TEST(HostTest, SecondEditionLoadsItsOwnAgent) {
    HostRun::Layout layout;
    // The executable's name is all that differs from the standard layout, and the agent follows
    // it: tavrin-host loads tavrin.plugin.plist where korvo-host loads korvo.plugin.plist.
    layout.executable = "tavrin-host";
    HostRun host(layout);
    ASSERT_EQ(host.runToEnd({}), 0) << host.dump();
    EXPECT_EQ(host.launchctl(), std::vector<std::string>{"load /Library/LaunchAgents/tavrin.plugin.plist"});
    EXPECT_EQ(host.logFiles().size(), 1u);
}

}  // namespace
}  // namespace korvo::plugin::test
