/*
 * Runs the session code inside a real child process and checks what that process reported, logged
 * and left on disk. A fixture lays out a temporary bundle; a test installs plug-ins, writes a host
 * configuration and passes a list of commands to run(), which starts the probe and returns its
 * output lines, exit code and signal. The expectations then read that result by key or by log
 * prefix. GoogleTest builds a new fixture for each test, so nothing is shared between tests, but
 * runs inside one test share the folders, the configuration file and the output file. Loops over
 * cases therefore clear what an earlier run could have left.
 */
#include "session_support.h"

#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/host_bundle.h"
#include "testsupport/probe_run.h"
#include "testsupport/temp_dir.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

using sessiontest::testPlugins;
using testsupport::pluginFileName;
using testsupport::readFile;
using testsupport::writeFile;

const std::string styleSheet = "/* style 1 */\nQWidget { color: #123456; }\n";

using testsupport::ProbeRun;

// A host laid out as a macOS bundle in a temporary folder: the probe as its executable, test plug-ins in its modules
// folder, a default style sheet in its resources, a temporary HOME and the recording launchctl first on PATH.
class SessionTest : public ::testing::Test {
protected:
    // The prefix becomes part of the temporary folder's name, which lets a derived fixture repeat
    // a scenario under a path with other characters.
    explicit SessionTest(const std::string& folderPrefix = "korvo-test-") : bundle(folderPrefix) {}

    // Must stay the first member: the paths below are initialised from it in declaration order.
    testsupport::HostBundle bundle;
    fs::path root = bundle.root();
    fs::path home = bundle.home();
    fs::path macos = bundle.macos();
    fs::path modules = bundle.modules();
    fs::path resources = bundle.resources();
    fs::path launchctlLog = bundle.launchctlLog();
    // The name given to the copied probe, and also the name of its folder under Application
    // Support in userStyle(); both uses have to agree.
    std::string executable = "korvo-host";

    // Puts the default sheet in place before each test body, so a test about a missing or
    // unreadable default has to remove this file itself.
    void SetUp() override { writeFile(resources / "style.css", styleSheet); }

    // The user's copy of the style sheet in the data folder, as the path registry spells it.
    fs::path userStyle() const {
        // Built by joining strings so that the "/./" stays in the path. The reset test compares
        // this spelling with a log line character by character, and a normalised path would not
        // match.
        return fs::path(home.string() + "/./Library/Application Support/" + executable) / "style.css.user";
    }

    // Copies plug-in files into the modules folder; it does not make a configuration name them.
    // copy_file throws when the target exists, so installing a name twice needs the folder emptied
    // in between.
    void install(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            fs::copy_file(testPlugins / pluginFileName(name), modules / pluginFileName(name));
        }
    }

    // Writes a host configuration; each dependency is a type with an optional meta array in JSON.
    fs::path config(const std::vector<std::pair<std::string, std::string>>& dependencies,
                    const std::string& meta = "[]") {
        // The JSON is put together as text and nothing is escaped, so types must be plain words
        // and metas must be valid JSON. For example, {{"relay", ""}} gives
        // {"format":{"type":"core","category":"plugin"},"dependencies":[{"format":{"type":"relay"}}],"meta":[]}.
        std::string text = R"({"format":{"type":"core","category":"plugin"},"dependencies":[)";
        for (std::size_t i = 0; i < dependencies.size(); ++i) {
            // The comma goes before every entry but the first. The std::string around the raw
            // literal is needed because two character pointers cannot be added.
            text += (i == 0 ? "" : ",") + std::string(R"({"format":{"type":")") + dependencies[i].first + "\"}";
            // An empty string leaves the "meta" key out entirely. That is not the same as leaving
            // the module's own meta alone: the first test expects relay, named this way, to
            // receive an empty array.
            if (!dependencies[i].second.empty()) {
                text += R"(,"meta":)" + dependencies[i].second;
            }
            text += "}";
        }
        text += R"(],"meta":)" + meta + "}";
        // Every call uses the same file name, so the returned path refers to whichever
        // configuration was written last.
        const fs::path file = root / "host.json";
        writeFile(file, text);
        return file;
    }

    // Runs the probe once to its end with the given commands. Each call starts a new process, so
    // what carries over from one run to the next is on disk, not in memory.
    ProbeRun run(const std::vector<std::string>& args) {
        const fs::path program = macos / executable;
        // The probe is copied on the first run and reused by later runs of the same test; a second
        // copy_file onto it would throw.
        if (!fs::exists(program)) {
            fs::copy_file(KORVO_SESSION_PROBE, program);
        }
        const fs::path output = root / "probe.out";
        testsupport::ChildProcess child;
        const int spawned = child.start(program, args, bundle.environment(), {output});
        ProbeRun result;
        // A failed start is recorded as a test failure and an empty result is returned, so the
        // caller's expectations still run, against no lines at all.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start the probe: " << spawned;
            return result;
        }
        // The output file is read after the child has ended; reading it earlier could miss lines
        // still to be written.
        const testsupport::ExitStatus status = child.wait();
        result.exitCode = status.exitCode;
        result.signal = status.signal;
        std::istringstream in(readFile(output));
        // getline drops the line ends and still yields a last line that lacks one, which matters
        // when the process is killed in the middle of its work.
        for (std::string line; std::getline(in, line);) {
            result.lines.push_back(line);
        }
        return result;
    }
};

// The dependencies are given as relay, then chain, yet the expected order is chain, echo, relay,
// so neither the order in the file nor that of the installation decides. Because beacon stays
// unloaded although its file is present, relay is the single protocol and the log has "set
// protocol" instead of the warning about several.
TEST_F(SessionTest, InitLoadsDependenciesInTypeOrderAndHandsEachModuleItsHostMeta) {
    install({"echo", "relay", "beacon", "chain"});
    // "chain" brings "echo", its dependency; "beacon" is named by nobody.
    const fs::path file =
        config({{"relay", ""}, {"chain", R"([{"format":{"type":"delay","category":"test"},"data":"5"}])"}});
    const ProbeRun result = run({"init", file.string(), "report"});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.values("error").empty()) << ::testing::PrintToString(result.lines);
    // The dependency entry's meta replaces the module's own (relay's endpoint meta is emptied); a module that no
    // entry names keeps the meta of its metadata (echo).
    const std::vector<std::string> life{
        "chain start ",
        R"(chain meta [{"format":{"type":"delay","version":"","category":"test","description":""},"data":"5"}])",
        "echo start ",
        R"(echo meta [{"format":{"type":"delay","version":"","category":"test","description":""},"data":"100"}])",
        "relay start ",
        "relay meta []",
    };
    // Start and meta lines are kept in one list, in log order, so the comparison covers both the
    // order of the modules and the fact that each gets its meta right after its start.
    std::vector<std::string> seen;
    for (const std::string& line : result.logs()) {
        if (line.find(" start ") != std::string::npos || line.find(" meta ") != std::string::npos) {
            seen.push_back(line);
        }
    }
    EXPECT_EQ(seen, life) << ::testing::PrintToString(result.logs());
    EXPECT_EQ(result.value("protocol"), "relay");
    EXPECT_EQ(result.value("protocols"), "relay");
    EXPECT_EQ(result.value("handlers"), "chain,echo");
    EXPECT_EQ(result.value("configs"), "chain,core,echo,relay");
    EXPECT_EQ(result.logs("load module: "),
              (std::vector<std::string>{"load module: chain, state: loaded", "load module: echo, state: loaded",
                                        "load module: relay, state: loaded"}));
    EXPECT_EQ(
        result.logs("session: "),
        (std::vector<std::string>{"session: parse meta: []", "session: set protocol: relay", "session: set style"}));
}

// The entry with category "b" stands first in the file and the one with the empty category second.
// The expected meta is "from-empty", since an empty string sorts before "b", so the order in the
// file does not decide.
TEST_F(SessionTest, TwoEntriesOfOneTypeGiveTheMetaOfTheSmallerCategory) {
    install({"echo", "relay"});
    std::string text = R"({"format":{"type":"core"},"dependencies":[)"
                       R"({"format":{"type":"echo","category":"b"},"meta":[{"format":{"type":"from-b"}}]},)"
                       R"({"format":{"type":"echo","category":""},"meta":[{"format":{"type":"from-empty"}}]},)"
                       R"({"format":{"type":"relay"}}]})";
    writeFile(root / "two.json", text);
    const ProbeRun result = run({"init", (root / "two.json").string()});
    EXPECT_EQ(
        result.logs("echo meta "),
        (std::vector<std::string>{
            R"(echo meta [{"format":{"type":"from-empty","version":"","category":"","description":""},"data":""}])"}));
}

// One configuration with its expected outcome: the plug-ins to install and name, the host's meta,
// the protocol reported afterwards and the complete sequence of session log lines.
struct ProtocolCase {
    const char* name;
    std::vector<const char*> plugins;
    std::string meta;
    std::string protocol;
    std::vector<std::string> sessionLines;
    // The line that reports the choice, with its severity.
    std::string choice;
};

// Covers a name that matches, no name with a single candidate, and a name that matches nothing. In
// the last case the report gives "null" although relay is loaded, and the look-up made by the
// report adds a second pair of parse and set lines.
TEST_F(SessionTest, ProtocolIsTheNamedOneElseTheFirstAndAMissingNameLeavesNone) {
    const std::vector<ProtocolCase> cases{
        {"named",
         {"echo", "relay", "beacon"},
         R"([{"format":{"type":"beacon","category":"protocol"}}])",
         "beacon",
         {R"(session: parse meta: [{"format":{"type":"beacon","version":"","category":"protocol","description":""},"data":""}])",
          "session: set meta protocol: beacon", "session: multi protocols found, set default: beacon",
          "session: set style"},
         "warning\tsession: multi protocols found, set default: beacon"},
        {"single",
         {"echo", "relay"},
         "[]",
         "relay",
         {"session: parse meta: []", "session: set protocol: relay", "session: set style"},
         "info\tsession: set protocol: relay"},
        {"missing",
         {"echo", "relay"},
         R"([{"format":{"type":"nmh","category":"protocol"}}])",
         "null",
         // Not remembered: each call looks again.
         {R"(session: parse meta: [{"format":{"type":"nmh","version":"","category":"protocol","description":""},"data":""}])",
          "session: set meta protocol: nmh", "session: set protocol: []", "session: set style",
          R"(session: parse meta: [{"format":{"type":"nmh","version":"","category":"protocol","description":""},"data":""}])",
          "session: set meta protocol: nmh"},
         "info\tsession: set protocol: []"},
    };
    for (const ProtocolCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case: install() cannot overwrite, and a plug-in left from the case
        // before would still be in the folder.
        fs::remove_all(modules);
        fs::create_directories(modules);
        for (const char* plugin : c.plugins) {
            install({plugin});
        }
        std::vector<std::pair<std::string, std::string>> dependencies;
        for (const char* plugin : c.plugins) {
            dependencies.emplace_back(plugin, "");
        }
        const ProbeRun result = run({"init", config(dependencies, c.meta).string(), "report"});
        EXPECT_TRUE(result.values("error").empty()) << ::testing::PrintToString(result.lines);
        EXPECT_EQ(result.value("protocol"), c.protocol);
        EXPECT_EQ(result.logs("session: "), c.sessionLines);
        // The text after the tab selects the log lines and the severity before it is what gets
        // checked. For "info\tsession: set protocol: relay" the tab is at index 4, so the look-up
        // uses the text from index 5 on.
        EXPECT_EQ(result.severities(c.choice.substr(c.choice.find('\t') + 1)), (std::vector<std::string>{c.choice}));
    }
}

// Which of the two protocols comes first is left open: the test takes the reported one, accepts
// either, and then requires the warning to name that same one.
TEST_F(SessionTest, WithoutANamedProtocolTheFirstOfSeveralIsChosenAndKept) {
    install({"echo", "relay", "beacon"});
    const ProbeRun result = run({"init", config({{"echo", ""}, {"relay", ""}, {"beacon", ""}}).string(), "report"});
    const std::string chosen = result.value("protocol");
    EXPECT_TRUE(chosen == "relay" || chosen == "beacon") << chosen;
    EXPECT_EQ(result.value("protocols"), "beacon,relay");
    EXPECT_EQ(result.severities("session: multi protocols found, set default: " + chosen),
              (std::vector<std::string>{"warning\tsession: multi protocols found, set default: " + chosen}));
    // Remembered: the report's look-up writes no second "parse meta" line.
    EXPECT_EQ(result.logs("session: parse meta: ").size(), 1u);
}

// Each case lacks one thing the session needs: echo alone brings no protocol, relay alone brings
// no handler, and the third set is complete but adds a plug-in whose root object is not a module.
TEST_F(SessionTest, InitFailsWithoutProtocolOrHandlerOrOnARootThatIsNoModule) {
    const struct {
        std::vector<const char*> plugins;
        std::string error;
    } cases[] = {
        {{"echo"}, "session: no protocol found"},
        {{"relay"}, "session: no handler found"},
        {{"echo", "relay", "not_module"}, "std::bad_cast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        fs::remove_all(modules);
        fs::create_directories(modules);
        std::vector<std::pair<std::string, std::string>> dependencies;
        for (const char* plugin : c.plugins) {
            install({plugin});
            // The plug-in's file name has an underscore while the configuration names its type
            // without one, so the two spellings have to be mapped here.
            dependencies.emplace_back(std::string(plugin) == "not_module" ? "notmodule" : plugin, "");
        }
        const ProbeRun result = run({"init", config(dependencies).string(), "report"});
        EXPECT_EQ(result.values("error"), (std::vector<std::string>{c.error}));
        // No style line may appear, which shows that a failed init stops before the style step.
        EXPECT_TRUE(result.logs("session: set style").empty());
    }
}

// Compares three things: the sheet in effect, the user's copy made from the default, and the place
// of the style step as the last log line of the start.
TEST_F(SessionTest, StyleSheetIsAppliedLastFromTheUserCopy) {
    install({"echo", "relay"});
    const ProbeRun result = run({"gui", "init", config({{"echo", ""}, {"relay", ""}}).string(), "report"});
    EXPECT_EQ(result.value("stylesheet"), styleSheet.substr(0, styleSheet.find('\n')));
    EXPECT_EQ(readFile(userStyle()), styleSheet);
    std::vector<std::string> lines;
    for (const std::string& line : result.logs()) {
        if (line.find(" finish ") == std::string::npos) {  // written when the modules unload at exit
            lines.push_back(line);
        }
    }
    // Stops the test here if nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "session: set style");
}

// Each "style" command takes two arguments. An absent path gives the first error, an empty path
// with inline text gives the second, and own.css is applied; "-" then asks for the reset. The
// refused records do not end the run, so both reports are still written.
TEST_F(SessionTest, StyleRecordsAreCheckedAndAResetCopiesTheDefaultAgain) {
    const fs::path own = root / "own.css";
    writeFile(own, "QLabel { margin: 1px; }");
    const ProbeRun result = run({"gui", "style", (root / "absent.css").string(), "", "style", "", "inline", "style",
                                 own.string(), "", "report", "style", "-", "", "report"});
    EXPECT_EQ(result.values("error"),
              (std::vector<std::string>{"20009 20009 Application 'Файл не найден'",
                                        "20007 20007 Application 'Не задан идентификатор файла'"}));
    // The first report shows the sheet from own.css and the second, after the reset, the first
    // line of the default.
    EXPECT_EQ(result.values("stylesheet"),
              (std::vector<std::string>{"QLabel { margin: 1px; }", styleSheet.substr(0, styleSheet.find('\n'))}));
    EXPECT_EQ(readFile(userStyle()), styleSheet);
    // Three records give three "set style" lines, so the two refused ones are logged as well. The
    // paths are compared as text, including the "./" before Resources.
    EXPECT_EQ(result.logs("session: "),
              (std::vector<std::string>{
                  "session: set style", "session: set style", "session: set style", "session: reset style",
                  "session: reset user style file: " + userStyle().string() + " from default style file: " +
                      (root / "Host.app" / "Contents" / "./Resources" / "style.css").string()}));
}

// A default style sheet that cannot be read starts the session with an empty copy instead of stopping it; a reset
// makes the same empty copy.
TEST_F(SessionTest, UnreadableDefaultStyleSheetGivesAnEmptyUserCopy) {
    install({"echo", "relay"});
    writeFile(resources / "config.json", "{}");  // the resources folder must not be empty
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"missing", [&] { fs::remove(resources / "style.css"); }},
        {"folder", [&] { fs::create_directories(resources / "style.css" / "inside"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears either the file from SetUp() or the folder made by the case before, so each case
        // prepares its fault from the same starting point.
        fs::remove_all(resources / "style.css");
        // An older copy with visible content is planted first; finding the file empty afterwards
        // then proves that it was replaced and not merely absent.
        writeFile(userStyle(), "/* an older copy */\nQWidget { color: red; }\n");
        c.prepare();
        const ProbeRun result =
            run({"gui", "init", config({{"echo", ""}, {"relay", ""}}).string(), "report", "style", "-", "", "report"});
        EXPECT_TRUE(result.values("error").empty()) << ::testing::PrintToString(result.lines);
        EXPECT_EQ(result.values("stylesheet"), (std::vector<std::string>{"", ""}));
        EXPECT_TRUE(fs::is_regular_file(userStyle()));
        EXPECT_EQ(readFile(userStyle()), "");
        // The run has both an init and a reset but expects one such line, so the copy made during
        // init is not logged as a reset.
        EXPECT_EQ(result.logs("session: reset user style file: ").size(), 1u);
        EXPECT_TRUE(result.logs("session: reset style file failed").empty());
    }
}

// Folder names are UTF-8 whatever they hold: a host in a Cyrillic folder with a Cyrillic HOME finds its modules,
// applies its style sheet and resets it from the default.
class CyrillicSessionTest : public SessionTest {
protected:
    CyrillicSessionTest() : SessionTest("Иван-ёлка-") {}
};

TEST_F(CyrillicSessionTest, ModulesAndStyleSheetAreFoundAndTheResetCopiesTheDefault) {
    install({"echo", "relay"});
    // Guards the premise: if the prefix did not reach the folder's name, the rest would pass
    // without testing a Cyrillic path.
    ASSERT_NE(root.string().find("Иван"), std::string::npos);
    const ProbeRun result =
        run({"gui", "init", config({{"echo", ""}, {"relay", ""}}).string(), "report", "style", "-", "", "report"});
    EXPECT_TRUE(result.values("error").empty()) << ::testing::PrintToString(result.lines);
    // Two values for each key because the command list holds two reports, one before the reset and
    // one after it.
    EXPECT_EQ(result.values("protocol"), (std::vector<std::string>{"relay", "relay"}));
    EXPECT_EQ(result.values("handlers"), (std::vector<std::string>{"echo", "echo"}));
    const std::string first = styleSheet.substr(0, styleSheet.find('\n'));
    EXPECT_EQ(result.values("stylesheet"), (std::vector<std::string>{first, first}));
    EXPECT_EQ(readFile(userStyle()), styleSheet);
    EXPECT_EQ(result.logs("session: reset user style file: ").size(), 1u);
    EXPECT_TRUE(result.logs("session: reset style file failed").empty());
}

TEST_F(SessionTest, TerminateUnloadsTheLaunchAgentForAWsProtocolInAnyCase) {
    install({"echo", "relay"});
    for (const char* type : {"ws", "Ws", "WS"}) {
        SCOPED_TRACE(type);
        // Removes the record of the previous spelling, so that the single line expected below can
        // come from this run alone. Removing a file that does not exist is not an error.
        fs::remove(launchctlLog);
        // The protocol's type travels as the data of relay's "type" meta: for "Ws" the text is
        // [{"format":{"type":"type","category":"test"},"data":"Ws"}].
        const std::string meta =
            std::string(R"([{"format":{"type":"type","category":"test"},"data":")") + type + "\"}]";
        const ProbeRun result = run({"init", config({{"echo", ""}, {"relay", meta}}).string(), "terminate", "report"});
        // A normal exit with code 0 and no signal tells this path from the one that ends in
        // SIGKILL.
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(readFile(launchctlLog), "unload /Library/LaunchAgents/korvo.plugin.plist\n");
        EXPECT_EQ(result.logs("session: terminate: "),
                  (std::vector<std::string>{
                      "session: terminate: launchctl unload /Library/LaunchAgents/korvo.plugin.plist"}));
        EXPECT_TRUE(result.values("protocol").empty());  // terminate never returns
    }
}

// Here the process ends by a signal, so the signal is checked in place of an exit code, together
// with the log line written before the kill.
TEST_F(SessionTest, TerminateKillsTheProcessForAnyOtherProtocolOrNone) {
    install({"echo", "relay"});
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"longer type",
         {"init",
          config({{"echo", ""}, {"relay", R"([{"format":{"type":"type","category":"test"},"data":"wss"}])"}}).string(),
          "terminate"}},
        {"empty type",
         {"init",
          config({{"echo", ""}, {"relay", R"([{"format":{"type":"type","category":"test"},"data":""}])"}}).string(),
          "terminate"}},
        {"no configuration", {"terminate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeRun result = run(c.args);
        EXPECT_EQ(result.signal, SIGKILL);
        const std::vector<std::string> lines = result.logs("session: terminate: ");
        // An ASSERT because front() below needs a line to exist.
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match at the start only, which makes this a prefix test; the
        // process id after it differs from run to run.
        EXPECT_EQ(lines.front().rfind("session: terminate: kill -9 ", 0), 0u) << lines.front();
        EXPECT_NE(lines.front().find_first_of("0123456789"), std::string::npos);
        EXPECT_FALSE(fs::exists(launchctlLog));
    }
}

// The plug-ins lie in the modules folder, yet without an init nothing loads them: the report gives
// a null protocol and empty lists, and even "core" is absent from the configs.
TEST_F(SessionTest, WithoutConfigurationNothingIsInService) {
    install({"echo", "relay"});
    const ProbeRun result = run({"report"});
    EXPECT_EQ(result.value("protocol"), "null");
    EXPECT_EQ(result.value("protocols"), "");
    EXPECT_EQ(result.value("handlers"), "");
    EXPECT_EQ(result.value("configs"), "");
    EXPECT_TRUE(result.logs("load module: ").empty());
}

// One "hint" command yields two answers but one log line, so the second answer is given without
// logging again.
TEST_F(SessionTest, ThreadCountHintIsFourAndLogsOnce) {
    const ProbeRun result = run({"hint"});
    EXPECT_EQ(result.values("hint"), (std::vector<std::string>{"4", "4"}));
    const std::vector<std::string> lines = result.logs("session: hardware thread count: ");
    ASSERT_EQ(lines.size(), 1u);
    const std::string tail = ", thread count hint: 4";
    // The hardware count depends on the machine, so the end of the line is compared and the count
    // skipped. The subtraction cannot wrap: the prefix searched for has 32 characters and the tail
    // has 22.
    EXPECT_EQ(lines.front().substr(lines.front().size() - tail.size()), tail);
}

}  // namespace
}  // namespace korvo::plugin
