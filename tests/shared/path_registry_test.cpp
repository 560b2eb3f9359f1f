/*
 * Checks the paths the registry gives, the folders and user copies it creates, and the errors it
 * reports. A fixture lays out an application bundle and a home in a temporary folder, copies the
 * probe program into the bundle and runs it with a list of commands. The probe prints one line per
 * answer, which the fixture splits into records for the tests to compare. Commands of one run
 * share a process and so whatever the registry remembers; a test that needs a fresh registry
 * starts another run. Files stay between the runs of a test, so their order matters.
 */
#include "shared/path_constants.h"
#include "shared/platform.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

using testsupport::readFile;
using testsupport::writeFile;

// One answer of the probe: the operation, "ok" or the kind of error, and the path or error text.
struct Answer {
    std::string operation;
    std::string kind;
    // Takes the rest of the line, tabs included. For a parallel call that is the number of
    // distinct answers, then the kind and the path of the first one.
    std::string text;
};

// A host laid out as a macOS bundle in a temporary folder, its executable being a copy of the probe, and a
// temporary HOME. Each run is a fresh process, so the registry computes everything anew.
class PathRegistryTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and each path below is built from
    // those above it, so this order has to stay.
    testsupport::TempDir temp;
    // Links are resolved because expected paths are compared as text, and a link in the temporary
    // folder's path could make two spellings of one place.
    fs::path root = fs::canonical(temp.path());
    fs::path home = root / "home";
    fs::path contents = root / "Host.app" / "Contents";
    fs::path macos = contents / "MacOS";
    fs::path resources = contents / "Resources";

    // Only the executable's folder is made. The home and the Resources folder stay missing until a
    // test, or the registry, creates them.
    void SetUp() override { fs::create_directories(macos); }

    // The data folder is named after the executable. The "/./" is part of the expected text: for
    // the home /t/home the result is /t/home/./Library/Application Support/hostapp.
    fs::path dataDir(const std::string& executable = "hostapp") const {
        return fs::path(home.string() + "/./Library/Application Support/" + executable);
    }

    // Runs the probe installed as macos/<executable>; HOME is left unset when home is empty.
    std::vector<Answer> run(const std::vector<std::string>& args, const std::string& executable = "hostapp",
                            std::optional<fs::path> homeFolder = std::nullopt) {
        const fs::path program = macos / executable;
        // A second run under the same name uses the copy already there; another name gets a copy
        // of its own, and with it another data folder.
        if (!fs::exists(program)) {
            fs::copy_file(KORVO_PATH_PROBE, program);
        }
        // No value means the fixture's home, while an empty path means a run without HOME: two
        // different requests.
        const fs::path useHome = homeFolder.value_or(home);
        testsupport::EnvironmentChanges environment{{"HOME", std::nullopt}};
        if (!useHome.empty()) {
            environment["HOME"] = useHome.string();
        }
        const fs::path output = root / "probe.out";
        testsupport::ChildOptions streams{output};
        // Every line of the output file is read as an answer, so error messages must not be mixed
        // into it.
        streams.errorsToOutput = false;
        testsupport::ChildProcess child;
        const int spawned = child.start(program, args, environment, streams);
        EXPECT_EQ(spawned, 0);
        const int status = child.wait().raw;
        // This does not stop the test: the answers printed so far are still returned, and the
        // callers check how many there are.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe failed, status " << status;

        std::vector<Answer> answers;
        std::istringstream lines(readFile(output));
        for (std::string line; std::getline(lines, line);) {
            // The first two reads stop at a tab and the third at the end of the line. "logDir,
            // parallel, 1, ok, /x" with tabs for the commas gives logDir, parallel and a text
            // holding the last three fields.
            Answer answer;
            std::istringstream fields(line);
            std::getline(fields, answer.operation, '\t');
            std::getline(fields, answer.kind, '\t');
            std::getline(fields, answer.text);
            answers.push_back(answer);
        }
        return answers;
    }

    // Calls each operation once, in order.
    std::vector<Answer> call(const std::vector<std::string>& operations, const std::string& executable = "hostapp") {
        // Two names such as dataDir and logDir become the four arguments call, dataDir, call,
        // logDir.
        std::vector<std::string> args;
        for (const auto& operation : operations) {
            args.push_back("call");
            args.push_back(operation);
        }
        return run(args, executable);
    }
};

// Both sides are compared as strings, so the spelling counts: an answer without an expected "/./"
// fails although it leads to the same place.
void expectOk(const Answer& answer, const fs::path& expected) {
    EXPECT_EQ(answer.kind, "ok") << answer.operation << ": " << answer.text;
    EXPECT_EQ(answer.text, expected.string()) << answer.operation;
}

void expectError(const Answer& answer, const std::string& kind, const std::string& text) {
    EXPECT_EQ(answer.kind, kind) << answer.operation << ": " << answer.text;
    EXPECT_EQ(answer.text, text) << answer.operation;
}

TEST_F(PathRegistryTest, FoldersAndFilesFollowHomeAndExecutable) {
    fs::create_directories(resources);
    // The resources folder must hold at least one entry, or the operations that go through it
    // would fail.
    writeFile(resources / "config.json", "{}");
    const fs::path data = dataDir();
    const std::string library = "libcapi20" + platform::libraryExtension();
    // Paths are expected as they were joined, with "/./" and ".." left in. Three steps up from
    // MacOS lead out of the bundle, so the tokens and localization folders lie beside Host.app.
    // The resource configuration is a Qt resource name, not a file on disk.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"executableFile", (macos / "hostapp").string()},
        {"thisDir", macos.string()},
        {"dataDir", data.string()},
        {"logDir", data.string() + "/./logs"},
        {"tempDir", data.string() + "/./data"},
        {"dumpDir", data.string() + "/./dumps"},
        {"userConfigFile", data.string() + "/config.json.user"},
        {"userStyleFile", data.string() + "/style.css.user"},
        {"databaseFile", data.string() + "/./csr.db"},
        {"libDir", macos.string() + "/../lib"},
        {"tokenDir", macos.string() + "/../../../tokens"},
        {"registerESmartFile", macos.string() + "/register_esmart.bat"},
        {"rejectESmartFile", macos.string() + "/reject_esmart.ini"},
        {"userLocalizationFile", macos.string() + "/localization.qm"},
        {"defaultLocalizationFile", macos.string() + "/../../../localization/localization.qm"},
        {"cache", macos.string() + "/./.cache"},
        {"cryptoProResourceFile", macos.string() + "/" + library},
        {"moduleFilter", platform::moduleFilter()},
        {"resourcesDir", contents.string() + "/./Resources"},
        {"defaultConfigFile", contents.string() + "/./Resources/config.json"},
        {"defaultStyleFile", contents.string() + "/./Resources/style.css"},
        {"resourceConfigFile", ":/korvo_plugin/config.json"},
        {"system32Dir", "/usr/local"},
        {"cryptoApiResourceFile", ""},
        {"cryptoApi2ResourceFile", ""},
        {"kernel32ResourceFile", ""},
        {"localKernel32ResourceFile", ""},
        {"lumoraResourceFile", ""},
        {"lumoraLocalResourceFile", ""},
    };
    std::vector<std::string> operations;
    // The names are asked in the order of the table, so answer i belongs to case i.
    for (const auto& entry : cases) {
        operations.push_back(entry.first);
    }
    // HOME itself does not exist yet: the data folder is created with all its parents.
    const auto answers = call(operations);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(answers[i].operation, cases[i].first);
        expectOk(answers[i], cases[i].second);
    }
    // The table builds the library name from the platform's extension; here it is held against the
    // literal name, so a wrong extension cannot agree with itself.
    EXPECT_EQ(library, platform::moduleFilter() == "lib*.so" ? "libcapi20.so" : "libcapi20.dylib");
    // The calls only asked for paths, yet these folders must exist afterwards.
    for (const char* folder : {"", "logs", "data", "dumps"}) {
        EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
    }
    // Nothing else is created in the data folder by merely naming files.
    EXPECT_FALSE(fs::exists(data / "config.json.user"));
    EXPECT_FALSE(fs::exists(data / "csr.db"));
}

TEST_F(PathRegistryTest, ConcurrentFirstCallsAgree) {
    fs::create_directories(resources);
    writeFile(resources / "style.css", "/* v1 */\n");
    // Both operations are first reached by eight threads at once, and the second one also has to
    // copy the style sheet.
    const auto answers = run({"parallel", "logDir", "8", "parallel", "currentStyleFile", "8"});
    ASSERT_EQ(answers.size(), 2u);
    // The leading 1 is the number of distinct answers, so all eight threads got the same path.
    EXPECT_EQ(answers[0].text, "1\tok\t" + dataDir().string() + "/./logs");
    EXPECT_EQ(answers[1].text, "1\tok\t" + dataDir().string() + "/style.css.user");
    // The copy has to be complete whichever thread made it.
    EXPECT_EQ(readFile(dataDir() / "style.css.user"), "/* v1 */\n");
}

TEST_F(PathRegistryTest, LaunchAgentFollowsDataFolderName) {
    struct Case {
        std::string homeName;
        std::string executable;
        std::string agent;
    };
    // The agent is korvo's when the data folder's path contains that word in any letter case, and
    // tavrin's otherwise. It may come from the executable, as in KorvoHost, or from the home, as
    // in users-KORVO; korv0 ends in a zero and does not match.
    const std::vector<Case> cases = {
        {"home", "hostapp", "tavrin.plugin.plist"},
        {"home", "KorvoHost", "korvo.plugin.plist"},
        {"users-KORVO", "hostapp", "korvo.plugin.plist"},
        {"home", "korv0", "tavrin.plugin.plist"},
    };
    // The whole data-folder path counts, so the homes lie outside the test's own folder, whose name has "korvo".
    const fs::path homes = fs::temp_directory_path() / fs::unique_path("agent-test-%%%%-%%%%");
    // A failed ASSERT returns from the test at once; the destructor removes the homes in that case
    // too.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{homes};
    for (const auto& c : cases) {
        const auto answers = run({"call", "macosAgentPath"}, c.executable, homes / c.homeName);
        ASSERT_EQ(answers.size(), 1u);
        expectOk(answers[0], "/Library/LaunchAgents/" + c.agent);
    }
}

TEST_F(PathRegistryTest, MissingHomeFailsUntilItIsSet) {
    // All in one process: two calls without HOME, then the variable is set, then a third call.
    // setenv prints nothing, so three answers are expected. The third must succeed, which shows
    // that a missing HOME is not remembered as a failure.
    const auto answers =
        run({"call", "dataDir", "call", "userConfigFile", "setenv", "HOME", home.string(), "call", "userConfigFile"},
            "hostapp", fs::path());
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].kind, "logic_error");
    EXPECT_EQ(answers[1].kind, "logic_error");
    expectOk(answers[2], dataDir() / "config.json.user");
}

TEST_F(PathRegistryTest, ModulesFolderFallsBackToExecutableFolder) {
    const auto without = call({"modulesDir"});
    ASSERT_EQ(without.size(), 1u);
    expectOk(without[0], macos);

    // The folder is added between two runs, so the second answer comes from a process that has not
    // looked for it before.
    fs::create_directories(macos / "modules");
    const auto with = call({"modulesDir"});
    ASSERT_EQ(with.size(), 1u);
    expectOk(with[0], macos.string() + "/./modules");
}

TEST_F(PathRegistryTest, ResourcesFolderMustHoldEntries) {
    // Asked twice to see that the second call fails as the first did. defaultConfigFile lies in
    // the resources folder and fails with it.
    const auto missing = call({"resourcesDir", "resourcesDir", "defaultConfigFile"});
    ASSERT_EQ(missing.size(), 3u);
    for (const auto& answer : missing) {
        // Only the kind is checked: the text is the file system library's own.
        EXPECT_EQ(answer.kind, "filesystem_error") << answer.operation;
    }

    // A folder that exists but is empty is a different failure, with the registry's own error and
    // text.
    fs::create_directories(resources);
    const auto empty = call({"resourcesDir", "resourcesDir"});
    ASSERT_EQ(empty.size(), 2u);
    for (const auto& answer : empty) {
        expectError(answer, "runtime_error", "Не удалось получить путь к ресурсам");
    }
}

TEST_F(PathRegistryTest, FailedChecksStayFailed) {
    const fs::path rutoken = macos / "rtpkcs11ecp.framework" / "rtpkcs11ecp";
    // The library file is written between two calls of rutokenResourceFile, and the second still
    // fails: the outcome of this check is kept for the life of the process, unlike a missing HOME.
    // Eight commands give seven answers because write prints nothing.
    const auto answers = run({"call", "rutokenResourceFile", "write", rutoken.string(), "library", "call",
                              "rutokenResourceFile", "call", "jacartaResourceFile", "call", "esmartResourceFile",
                              "call", "rutokenResourceDir", "call", "jacartaResourceDir", "call", "esmartResourceDir"});
    const std::vector<std::string> texts = {
        "Не удалось прочитать файл ресурсов rutoken",
        "Не удалось прочитать файл ресурсов rutoken",
        "Не удалось прочитать файл ресурсов jacarta",
        "Не удалось прочитать файл ресурсов esmart",
        "Не удалось получить путь к директории с ресурсами rutoken",
        "Не удалось получить путь к директории с ресурсами jacarta",
        "Не удалось получить путь к директории с ресурсами esmart",
    };
    ASSERT_EQ(answers.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        expectError(answers[i], "runtime_error", texts[i]);
    }
}

TEST_F(PathRegistryTest, PresentTokenFilesPass) {
    // The content is not a real library; a file at the expected place is enough for the check.
    writeFile(macos / "rtpkcs11ecp.framework" / "rtpkcs11ecp", "library");
    writeFile(macos / "jcPKCS11-2.dl", "library");
    fs::create_directories(macos / "rutoken/resource/mac/all_archs");
    const auto answers = call({"rutokenResourceFile", "jacartaResourceFile", "rutokenResourceDir"});
    ASSERT_EQ(answers.size(), 3u);
    expectOk(answers[0], macos.string() + "/./rtpkcs11ecp.framework/rtpkcs11ecp");
    expectOk(answers[1], macos.string() + "/./jcPKCS11-2.dl");
    expectOk(answers[2], macos.string() + "/rutoken/resource/mac/all_archs");
}

// More than one copy block, with zero bytes and no trailing line feed.
std::string defaultContent(const std::string& firstLine) {
    std::string content = firstLine + "\n";
    for (int i = 0; content.size() < 10000; ++i) {
        // The zero is added as a char. Inside the literal it would end the text there, and the
        // bytes after it would be lost.
        content += "line " + std::to_string(i) + '\0' + "\r\n";
    }
    return content;
}

// Names in the data folder other than the expected ones: a temporary copy must never be left behind.
std::vector<std::string> strayFiles(const fs::path& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> stray;
    // A data folder that was never created holds nothing stray, and iterating over it would throw.
    if (!fs::exists(folder)) {
        return stray;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
            stray.push_back(name);
        }
    }
    return stray;
}

TEST_F(PathRegistryTest, UserConfigurationIsCopiedOnlyWhenMissing) {
    fs::create_directories(resources);
    const std::string defaults = defaultContent("{\"default\": true}");
    writeFile(resources / "config.json", defaults);
    const fs::path user = dataDir() / "config.json.user";

    const auto copied = call({"currentConfigFile"});
    ASSERT_EQ(copied.size(), 1u);
    expectOk(copied[0], user);
    EXPECT_EQ(readFile(user), defaults);

    // The new content differs from the default from its first line on, and still it must survive
    // the next run. The style sheet is treated differently: there a different first line leads to
    // replacement.
    writeFile(user, "{\"mine\": 1}");
    const auto kept = call({"currentConfigFile"});
    ASSERT_EQ(kept.size(), 1u);
    expectOk(kept[0], user);
    EXPECT_EQ(readFile(user), "{\"mine\": 1}");
}

TEST_F(PathRegistryTest, UserConfigurationNeedsDefaultUntilCopied) {
    // Keeps the resources folder from being empty, so the error is about the configuration file
    // and not about the folder.
    writeFile(resources / "other", "x");
    const fs::path defaults = resources / "config.json";
    const fs::path user = dataDir() / "config.json.user";
    // The default appears after two failed calls and the third succeeds, so this failure is not
    // kept. The last call comes after the user's copy has been removed and must still give its
    // path; whether the file is made again is not checked.
    const auto answers = run({"call", "currentConfigFile", "call", "currentConfigFile", "write", defaults.string(),
                              "{}", "call", "currentConfigFile", "remove", user.string(), "call", "currentConfigFile"});
    ASSERT_EQ(answers.size(), 4u);
    expectError(answers[0], "runtime_error", "Не удалось прочитать файл конфигурации");
    expectError(answers[1], "runtime_error", "Не удалось прочитать файл конфигурации");
    expectOk(answers[2], user);
    expectOk(answers[3], user);
}

TEST_F(PathRegistryTest, FailedConfigurationCopyLeavesNoFile) {
    fs::create_directories(resources);
    writeFile(resources / "config.json", defaultContent("{}"));
    // The copy's write fails: the disk is full.
    const auto answers = run({"failwrite", "1", "call", "currentConfigFile", "call", "currentConfigFile"});
    ASSERT_EQ(answers.size(), 2u);
    // The text names the user's file, unlike the error for a missing default in the test above.
    expectError(answers[0], "runtime_error", "Не удалось прочитать файл конфигурации пользователя");
    expectError(answers[1], "runtime_error", "Не удалось прочитать файл конфигурации пользователя");
    EXPECT_FALSE(fs::exists(dataDir() / "config.json.user"));
    // The three folders belong to the data folder; anything else would be the remains of the copy
    // under a temporary name.
    EXPECT_EQ(strayFiles(dataDir(), {"logs", "data", "dumps"}), std::vector<std::string>{});
}

TEST_F(PathRegistryTest, StyleSheetIsReplacedWhenItsFirstLineDiffers) {
    struct Case {
        const char* name;
        // No value means that there is no user copy; an empty string means a copy that exists with
        // nothing in it.
        std::optional<std::string> user;
        bool replaced;
    };
    const std::string defaults = defaultContent("/* style 2 */");
    // The first line is compared byte for byte up to the line feed. The default's has no carriage
    // return, so a copy that differs only by one is replaced, while changes below the first line
    // are kept.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, true},
        {"same first line", std::string("/* style 2 */\nQWidget { color: red; }\n"), false},
        {"other first line", std::string("/* style 1 */\nQWidget { color: red; }\n"), true},
        {"first line with carriage return", std::string("/* style 2 */\r\nQWidget {}\n"), true},
        {"empty", std::string(), true},
    };
    fs::create_directories(resources);
    writeFile(resources / "style.css", defaults);
    const fs::path user = dataDir() / "style.css.user";
    for (const auto& c : cases) {
        // The previous case leaves its copy behind, so every case starts by removing it.
        fs::remove(user);
        if (c.user) {
            writeFile(user, *c.user);
        }
        // A later change within the same process is left alone: the check is made once.
        const auto answers =
            run({"call", "currentStyleFile", "write", user.string(), "/* changed */", "call", "currentStyleFile"});
        ASSERT_EQ(answers.size(), 2u) << c.name;
        expectOk(answers[0], user);
        expectOk(answers[1], user);
        // The text written by the probe has another first line than the default, so a second check
        // in the same process would have replaced it.
        EXPECT_EQ(readFile(user), "/* changed */") << c.name;

        // The first run overwrote the user's copy. It is put back, or removed again, so that the
        // second run shows what a single check does with it.
        if (c.user) {
            writeFile(user, *c.user);
        } else {
            fs::remove(user);
        }
        call({"currentStyleFile"});
        // The user's text is only read where replaced is false, and the one such case has a user
        // copy.
        EXPECT_EQ(readFile(user), c.replaced ? defaults : *c.user) << c.name;
    }
}

// A copy that fails on writing keeps the user's copy whole; a default that cannot be read leaves an empty copy, so
// the host starts without a style sheet rather than not at all.
TEST_F(PathRegistryTest, FailedStyleCopyKeepsUserCopyAndUnreadableDefaultGivesAnEmptyOne) {
    fs::create_directories(resources);
    // The first line names another version than the default, so the registry has to try a copy,
    // and the copy can fail.
    const std::string mine = "/* style 1 */\nQWidget { color: red; }\n";
    const fs::path user = dataDir() / "style.css.user";

    // The copy stops half way on writing.
    writeFile(resources / "style.css", defaultContent("/* style 2 */"));
    writeFile(user, mine);
    const auto halfWritten = run({"failwrite", "1", "call", "currentStyleFile"});
    ASSERT_EQ(halfWritten.size(), 1u);
    // The failed write is not reported: the call gives the path as usual. The configuration's
    // copy, in contrast, fails with an error.
    expectOk(halfWritten[0], user);
    EXPECT_EQ(readFile(user), mine);

    // The default cannot be read (it is a folder): the user's copy, whose version mark differs, becomes empty.
    fs::remove(resources / "style.css");
    fs::create_directories(resources / "style.css");
    const auto unreadable = call({"currentStyleFile"});
    ASSERT_EQ(unreadable.size(), 1u);
    expectOk(unreadable[0], user);
    // The default is a folder at this point, so the check makes sure that the user's copy is still
    // a file and did not become a folder too.
    EXPECT_TRUE(fs::is_regular_file(user));
    EXPECT_EQ(readFile(user), "");

    // Without a user copy and without a default, an empty copy passes the check.
    fs::remove(user);
    // style.css is the empty folder made above, which a plain remove can delete.
    fs::remove(resources / "style.css");
    writeFile(resources / "config.json", "{}");  // the resources folder must not be empty
    const auto missing = call({"currentStyleFile"});
    ASSERT_EQ(missing.size(), 1u);
    expectOk(missing[0], user);
    EXPECT_TRUE(fs::is_regular_file(user));
    EXPECT_EQ(readFile(user), "");
    // Looks once after all three runs, so a temporary copy left by the failed write, the
    // unreadable default or the missing one would be found here.
    EXPECT_EQ(strayFiles(dataDir(), {"logs", "data", "dumps", "style.css.user"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvo::plugin
