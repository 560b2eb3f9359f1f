/*
 * Runs the tray of a host in a child process and checks its tooltip and the way its "Exit" action
 * ends the process. A test writes a configuration with hostConfig() and passes run() the probe's
 * steps; "init" has to come first, because the steps after it work on the session it sets up.
 * Results are read from the probe's printed lines, its exit code or signal, and the log that the
 * recording launchctl leaves behind.
 */
#include "reset_probe_runner.h"
#include "testsupport/temp_dir.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// A single JSON object, like the constant below it; the tests add the brackets and commas that
// make an array of them. Its data is the address that the tooltip has to show.
const std::string endpointMeta = R"({"format":{"type":"endpoint","category":"protocol"},"data":"ws://localhost:9000"})";
// Makes the relay test protocol answer the type "ws", a type that no module's configuration carries.
const std::string wsTypeMeta = R"({"format":{"type":"type","category":"test"},"data":"ws"})";

// A started host in a temporary folder: the probe as the bundle's executable with the relay protocol and the echo
// handler in its modules folder, a temporary HOME whose user configuration names the edition, and the recording
// launchctl first on PATH.
class TraySessionTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    fs::path root = fs::canonical(temp.path());
    fs::path home = root / "home";
    fs::path macos = root / "Korvo.app" / "Contents" / "MacOS";
    fs::path launchctlLog = root / "launchctl.log";

    void SetUp() override {
        fs::create_directories(macos / "modules");
        fs::create_directories(home);
        writeFile(macos.parent_path() / "Resources" / "style.css", "/* tray tests */\n");
        for (const char* name : {"relay", "echo"}) {
            const std::string file = std::string("lib") + name + KORVO_PLUGIN_SUFFIX;
            fs::copy_file(fs::path(KORVO_TEST_PLUGINS_DIR) / file, macos / "modules" / file);
        }
        fs::copy_file(KORVO_TRAY_PROBE, macos / "korvo-host");
    }

    // Host configuration with the relay dependency's meta and the top-level meta, both JSON arrays.
    fs::path hostConfig(const std::string& category, const std::string& relayMeta, const std::string& meta = "[]") {
        // The name is fixed, so each call overwrites the file of the one before, and a
        // configuration must be run before the next is made.
        const fs::path file = root / "host.json";
        writeFile(file, R"({"format":{"type":"core","category":")" + category +
                            R"("},"dependencies":[{"format":{"type":"relay"},"meta":)" + relayMeta +
                            R"(},{"format":{"type":"echo"}}],"meta":)" + meta + "}");
        // The user configuration needs only the format, whose category names the edition;
        // dependencies and meta reach the session through the file given to "init".
        writeFile(fs::path(home.string() + "/./Library/Application Support/korvo-host/config.json.user"),
                  R"({"format":{"type":"core","category":")" + category + R"("}})");
        return file;
    }

    testsupport::ProbeRun run(const std::vector<std::string>& args) {
        // getenv() returns null for an unset variable, and a std::string must not be built from
        // null, hence the fallback to /usr/bin.
        const char* path = std::getenv("PATH");
        return testsupport::runProbe(macos / "korvo-host", args,
                                     {{"HOME", home.string()},
                                      {"PATH", std::string(KORVO_STANDIN_BIN) + ":" + (path ? path : "/usr/bin")},
                                      {"KORVO_LAUNCHCTL_LOG", launchctlLog.string()}},
                                     root / "probe.out");
    }
};

TEST_F(TraySessionTest, TooltipNamesEditionProcessAndTheProtocolEndpoint) {
    struct Case {
        const char* name;
        std::string category;
        std::string relayMeta;
        std::string meta;
        std::string edition;
        std::string protocol;
    };
    // The last two cases keep the endpoint of the first and still expect an empty protocol: one
    // names the type "nmh", which neither module has, and in the other the relay answers with the
    // type "ws".
    const Case cases[] = {
        {"main edition", "korvo.plugin", "[" + endpointMeta + "]", "[]", "KorvoPlugin", "ws://localhost:9000"},
        {"second edition", "tavrin.plugin", "[" + endpointMeta + "]", "[]", "Тавринплагин", "ws://localhost:9000"},
        {"protocol module without protocol meta", "korvo.plugin", "[]", "[]", "KorvoPlugin", ""},
        {"named protocol not loaded", "korvo.plugin", "[" + endpointMeta + "]",
         R"([{"format":{"type":"nmh","category":"protocol"}}])", "KorvoPlugin", ""},
        {"protocol type that no module configuration carries", "korvo.plugin",
         "[" + endpointMeta + "," + wsTypeMeta + "]", "[]", "KorvoPlugin", ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto result =
            run({"init", hostConfig(item.category, item.relayMeta, item.meta).string(), "pid", "tooltip"});
        // The probe goes on after a failed step and still exits with 0, so only its "error" lines
        // reveal the failure.
        ASSERT_TRUE(result.values("error").empty()) << testing::PrintToString(result.lines);
        // The process id changes with every run, so the expected one comes from the "pid" step of
        // the same run. With no protocol, the last line still ends with the blank after the colon.
        const std::vector<std::string> expected{"Имя процесса: " + item.edition, "ИД процесса: " + result.value("pid"),
                                                "Протокол: " + item.protocol};
        EXPECT_EQ(result.values("tooltip"), expected);
    }
}

TEST_F(TraySessionTest, ExitOverTheWsProtocolUnloadsTheLaunchAgentAndEndsWithZero) {
    const auto result = run({"init", hostConfig("korvo.plugin", "[" + wsTypeMeta + "]").string(), "exit"});
    // Signal 0 means that the process ended by itself, in contrast to the kill expected in the
    // next test.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(result.lines);
    // A "returned" line would show that the action came back to its caller instead of ending the
    // process.
    EXPECT_TRUE(result.values("returned").empty() && result.values("error").empty())
        << testing::PrintToString(result.lines);
    // Comparing the whole log also shows that launchctl was run exactly once.
    EXPECT_EQ(readFile(launchctlLog), "unload /Library/LaunchAgents/korvo.plugin.plist\n");
}

TEST_F(TraySessionTest, ExitOverAnotherProtocolKillsTheProcess) {
    const auto result = run({"init", hostConfig("korvo.plugin", "[" + endpointMeta + "]").string(), "exit"});
    // The kill is the expected outcome here, so the signal is compared and not the exit code.
    EXPECT_EQ(result.signal, SIGKILL) << testing::PrintToString(result.lines);
    EXPECT_TRUE(result.values("returned").empty());
    // SetUp() does not create this log, so its absence shows that launchctl was not run.
    EXPECT_FALSE(fs::exists(launchctlLog));
}

}  // namespace
}  // namespace korvo::plugin
