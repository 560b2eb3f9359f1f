/*
 * Tests the runtime-environment reset from the outside: the fixture stages a host in a temporary
 * folder, run() starts the probe there as a child process, and the tests compare its exit code,
 * its log records and the files on disk with what they expect. SetUp() gives the targets an old
 * content, so that a renewed file can be told from an untouched one. Several runs within one test
 * are independent processes, but they share the staged folder, which is why snapshot() is taken
 * anew before each run that must change nothing.
 */
#include "reset_probe_runner.h"
#include "shared/hex.h"
#include "testsupport/temp_dir.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;
using testsupport::quoted;
using testsupport::readFile;
using testsupport::writeFile;

// The source tree has one resources folder per edition; its style sheet is what the reset is
// expected to install.
const fs::path sourceResources = fs::path(KORVO_SOURCE_DIR) / "resources";

// A small configuration in which only the category varies, and with it the edition whose style
// sheet the reset picks.
std::string configText(const std::string& category) {
    return R"({"format":{"type":"core","version":"1.3.19.0","category":")" + category +
           R"("},"dependencies":[{"format":{"type":"ws"}}],"meta":[]})";
}

// A staged host in a temporary folder, laid out as the path registry expects it: the probe as the bundle's
// executable, the resources folder beside it, the build tree's localization and token folders three levels up,
// and a temporary HOME with the user's data folder. Every file starts with an old content.
class ResetTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration and the paths build on those above
    // them, so this order must stay. The temporary folder comes first and is thus also the last to
    // be destroyed.
    testsupport::TempDir temp;
    // Symbolic links on the way to the temporary folder are resolved here, because the expected
    // log records contain whole paths and are compared as text.
    fs::path root = fs::canonical(temp.path());
    fs::path home = root / "home";
    fs::path stage = root / "stage";
    fs::path macos = stage / "Korvo.app" / "Contents" / "MacOS";
    // The "./" is part of the expected spelling. Log records must show these paths character for
    // character, so tidying a path here would break the comparisons although it still led to the
    // same folder.
    fs::path resources = macos.parent_path() / "./Resources";
    fs::path dataDir = fs::path(home.string() + "/./Library/Application Support/korvo-host");
    fs::path userConfig = dataDir / "config.json.user";
    fs::path userStyle = dataDir / "style.css.user";
    fs::path defaultConfig = resources / "config.json";
    fs::path defaultStyle = resources / "style.css";
    // Three levels up from stage/Korvo.app/Contents/MacOS is stage itself, so this file lies in
    // stage/localization, and the two token folders below lie in stage/tokens.
    fs::path defaultLocalization = macos / "../../../localization/localization.qm";
    fs::path userLocalization = macos / "localization.qm";
    // This token folder lies beside the executable, unlike the other two, which come from the
    // tokens folder of the stage.
    fs::path rutoken = macos / "rutoken/resource/mac/all_archs";
    fs::path jacarta = macos / "../../../tokens" / "jacarta/resource/mac/all_archs";
    fs::path esmart = macos / "../../../tokens" / "esmart/resource/mac/X86_64";
    // Token libraries by the folder they come from.
    std::map<std::string, fs::path> libraries{
        {"librtpkcs11ecp.dylib", rutoken}, {"libjcPKCS11-2.dylib", jacarta}, {"libisbc_pkcs11_main.dylib", esmart}};

    void SetUp() override {
        fs::create_directories(home);
        writeFile(userConfig, "old user config");
        writeFile(userStyle, "old user style");
        writeFile(defaultConfig, "old default config");
        writeFile(defaultStyle, "old default style");
        writeFile(defaultLocalization, "translation 2");
        writeFile(userLocalization, "translation 1");
        for (const auto& [name, folder] : libraries) {
            writeFile(folder / name, "library " + name);
            // The mode is set explicitly, so that the check of the copies does not depend on the
            // umask of the test process.
            fs::permissions(folder / name, fs::perms(0755));
        }
        // The folders are derived from the place of the executable, so the probe has to run from
        // inside the staged bundle to find the files written above.
        fs::copy_file(KORVO_RESET_PROBE, macos / "korvo-host");
    }

    // An empty configFile is still passed as an argument, because the empty option value is a case
    // of its own. An empty failingWrite is left out instead, and the probe then sets no write
    // fault; "3" makes the third write fail.
    testsupport::ProbeRun run(const std::string& configFile, const std::string& failingWrite = {}) {
        std::vector<std::string> args{configFile};
        if (!failingWrite.empty()) {
            args.push_back(failingWrite);
        }
        return testsupport::runProbe(macos / "korvo-host", args, {{"HOME", home.string()}}, root / "probe.out");
    }

    // Every file below the temporary folder but the probe and its output, with its content.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> result;
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
            const fs::path& path = it->path();
            // symlink_status() looks at the entry itself, so links, folders and fifos are skipped.
            // Opening a fifo that has no writer would block the test.
            if (fs::is_regular_file(it->symlink_status()) && path.filename() != "korvo-host" &&
                path.filename() != "probe.out") {
                result[path.string()] = readFile(path);
            }
        }
        return result;
    }

    static std::string styleOf(const std::string& edition) { return readFile(sourceResources / edition / "style.css"); }

    // One record for each token folder, in the order in which the reset goes through them. The
    // libraries map cannot supply it, since it is sorted by file name and would begin with the
    // esmart library.
    std::vector<std::string> tokenLines() const {
        std::vector<std::string> lines;
        for (const fs::path& folder : {rutoken, jacarta, esmart}) {
            lines.push_back("copy token libs to: " + quoted(macos) + " from token resource dir: " + quoted(folder));
        }
        return lines;
    }

    void expectTokenLibrariesCopied() const {
        for (const auto& [name, folder] : libraries) {
            EXPECT_EQ(readFile(macos / name), "library " + name) << name;
            // The mask keeps the read, write and execute bits for owner, group and others; the
            // copy must have the 0755 that SetUp() gave the source.
            EXPECT_EQ(fs::status(macos / name).permissions() & 0777, 0755) << name;
        }
    }
};

TEST_F(ResetTest, EmptyValueInstallsTheBuiltInConfigurationAndResetsEverythingElse) {
    const auto result = run("");
    ASSERT_EQ(result.exitCode, 0) << testing::PrintToString(result.lines);
    // The probe prints the resource's bytes in hex, which keeps line breaks and tabs in the
    // configuration from breaking up its line-based output.
    const std::string builtin = hex::decode(result.value("builtin"));
    // The probe reports a resource it cannot open as an empty value. Without this check, an empty
    // configuration file would then count as correct.
    ASSERT_FALSE(builtin.empty());
    EXPECT_EQ(readFile(userConfig), builtin);
    EXPECT_EQ(readFile(defaultConfig), builtin);
    // The built-in configuration is the main edition's.
    EXPECT_EQ(readFile(userStyle), styleOf("korvo_plugin"));
    EXPECT_EQ(readFile(defaultStyle), styleOf("korvo_plugin"));
    EXPECT_EQ(readFile(userLocalization), "translation 2");
    expectTokenLibrariesCopied();

    std::vector<std::string> expected{
        "process program option: config \"\"", "reset config file from resource: \":/korvo_plugin/config.json\"",
        "reset user style file: " + quoted(userStyle) + " from default style file: " + quoted(defaultStyle),
        "reset user localization file: " + quoted(userLocalization) +
            " from default localization file: " + quoted(defaultLocalization)};
    const auto tokens = tokenLines();
    expected.insert(expected.end(), tokens.begin(), tokens.end());
    // The whole list is compared, so an additional record fails the test as much as a missing one,
    // and the steps must run in this order: configuration, style sheet, localization, token
    // libraries.
    EXPECT_EQ(result.logs(), expected);
}

// The style sheet follows the edition of the configuration just installed.
class ResetEditionTest : public ResetTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ResetEditionTest, GivenConfigurationReplacesBothFilesByteForByte) {
    const std::string edition = GetParam();
    // Resource folder and category are spelled differently: "korvo_plugin" belongs to
    // "korvo.plugin", and the other parameter, "tavrin_plugin", to "tavrin.plugin".
    const std::string category = edition == "korvo_plugin" ? "korvo.plugin" : "tavrin.plugin";
    const fs::path given = root / "given.json";
    // The final line break carries no meaning in JSON. Finding it in the installed files shows
    // that the bytes were copied and not written anew from parsed values.
    const std::string text = configText(category) + "\n";
    writeFile(given, text);

    const auto result = run(given.string());
    ASSERT_EQ(result.exitCode, 0) << testing::PrintToString(result.lines);
    EXPECT_EQ(readFile(userConfig), text);
    EXPECT_EQ(readFile(defaultConfig), text);
    EXPECT_EQ(readFile(given), text);
    EXPECT_EQ(readFile(userStyle), styleOf(edition));
    EXPECT_EQ(readFile(defaultStyle), styleOf(edition));
    expectTokenLibrariesCopied();
    const auto logs = result.logs();
    // The indexes below need two records. Later ones are left to the test of the empty value,
    // which compares the full list.
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[0], "process program option: config " + quoted(given));
    EXPECT_EQ(logs[1],
              "reset user config file: " + quoted(userConfig) + " from default config file: " + quoted(defaultConfig));
}

INSTANTIATE_TEST_SUITE_P(Editions, ResetEditionTest, ::testing::Values("korvo_plugin", "tavrin_plugin"));

TEST_F(ResetTest, GivenFileThatIsNoConfigurationChangesNothing) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: the file does not exist
    };
    // Two files are absent, one holds JSON that is cut short, and one is valid JSON without a
    // format type. The last name also needs escaping in the log record.
    const Case cases[] = {
        {"missing.json", nullptr},
        {"broken.json", "{\"format\": "},
        {"no_type.json", "{\"format\": {\"category\": \"korvo.plugin\"}}"},
        {"we\"ird & co.json", nullptr},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const fs::path given = root / item.name;
        if (item.content != nullptr) {
            writeFile(given, item.content);
        }
        // Taken after the given file is written, and again for each case, because the files of
        // earlier cases stay in the folder.
        const auto before = snapshot();
        const auto result = run(given.string());
        // An unusable file is not treated as an error: the exit code is 0, and the option itself
        // is the only record, so neither the style sheet nor the later steps were started.
        EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(result.lines);
        EXPECT_EQ(result.logs(), std::vector<std::string>{"process program option: config " + quoted(given)});
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(ResetTest, PathWithQuoteAndAmpersandIsLoggedEscaped) {
    const fs::path given = root / "a \"quoted\" & odd.json";
    writeFile(given, configText("korvo.plugin"));
    const auto result = run(given.string());
    ASSERT_EQ(result.exitCode, 0) << testing::PrintToString(result.lines);
    // Spelled out by hand, so that quoted(), on which the other tests rely, is itself checked: the
    // file name a "quoted" & odd.json must become a &"quoted&" && odd.json.
    const std::string escaped = "\"" + root.string() + "/a &\"quoted&\" && odd.json\"";
    EXPECT_EQ(quoted(given), escaped);
    ASSERT_FALSE(result.logs().empty());
    EXPECT_EQ(result.logs().front(), "process program option: config " + escaped);
    EXPECT_EQ(readFile(userConfig), configText("korvo.plugin"));
}

// Here the reset throws and the probe exits with 1, whereas a missing or broken file ends with 0
// and no error.
TEST_F(ResetTest, GivenPathThatIsNoRegularFileIsRefusedAndChangesNothing) {
    const fs::path folder = root / "folder.json";
    fs::create_directories(folder);
    // A plain open of a fifo for reading waits for a writer. A reset that opened the path before
    // looking at its kind would hang here.
    const fs::path fifo = root / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& given : {folder, fifo}) {
        SCOPED_TRACE(given.string());
        const auto before = snapshot();
        const auto result = run(given.string());
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.value("error").find("20009"), std::string::npos) << result.value("error");
        EXPECT_EQ(snapshot(), before);
    }
}

// A copy that fails is an error: the run exits with 1, and no default is made from a user copy that was not renewed.
struct FailedCopyCase {
    const char* name;
    const char* failingWrite;  // counted from the start of the reset; empty for none
    bool dataFolderIsAFile;    // a path component that is a regular file: no one, root included, writes below it
    bool configRenewed;        // the user configuration was replaced before the failure
};

class ResetFailedCopyTest : public ResetTest, public ::testing::WithParamInterface<FailedCopyCase> {};

// Whatever the failing step, the default style sheet and the user's translation must still be old,
// as both come after it. What else is checked depends on how far the reset got before the failure.
TEST_P(ResetFailedCopyTest, StopsWithAnErrorAndKeepsTheDefaults) {
    const auto& c = GetParam();
    if (c.dataFolderIsAFile) {
        // The data folder with its old files is replaced by a regular file of the same name, so no
        // path below it can be opened or created.
        fs::remove_all(dataDir);
        writeFile(dataDir, "not a folder");
    }
    const auto result = run("", c.failingWrite);
    EXPECT_EQ(result.exitCode, 1) << testing::PrintToString(result.lines);
    EXPECT_EQ(result.values("error").size(), 1u);
    EXPECT_EQ(readFile(defaultStyle), "old default style");
    EXPECT_EQ(readFile(userLocalization), "translation 1");
    if (c.configRenewed) {
        // The configuration was installed before the style sheet failed and is not rolled back,
        // while the user's style sheet keeps its old content.
        EXPECT_EQ(readFile(userConfig), hex::decode(result.value("builtin")));
        EXPECT_EQ(readFile(userStyle), "old user style");
    } else {
        EXPECT_EQ(readFile(defaultConfig), "old default config");
    }
    // When the data folder is a file, the old user configuration was removed with it, so there is
    // nothing to compare.
    if (!c.dataFolderIsAFile && !c.configRenewed) {
        EXPECT_EQ(readFile(userConfig), "old user config");
    }
}

// The numbers follow the order of writes in the reset: the first is the user configuration, the
// third the user style sheet. A write added before them shifts the count and these values with it.
// The case name becomes part of the test name, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ResetFailedCopyTest,
                         ::testing::Values(FailedCopyCase{"UserConfigurationWriteFails", "1", false, false},
                                           FailedCopyCase{"UserStyleSheetWriteFails", "3", false, true},
                                           FailedCopyCase{"DataFolderIsAFile", "", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing localization folder is no error: the old translation stays, no record mentions the
// step, and the token libraries are still copied after it.
TEST_F(ResetTest, WithoutLocalizationFolderTranslationStepDoesNothing) {
    fs::remove_all(stage / "localization");
    const auto result = run("");
    ASSERT_EQ(result.exitCode, 0) << testing::PrintToString(result.lines);
    EXPECT_EQ(readFile(userLocalization), "translation 1");
    for (const std::string& line : result.logs()) {
        EXPECT_EQ(line.find("localization"), std::string::npos) << line;
    }
    expectTokenLibrariesCopied();
}

// The rutoken folder comes first and is complete, yet its library must not appear either: one
// missing folder prevents the copying from all three, not just from those after it.
TEST_F(ResetTest, MissingJacartaFolderCopiesNoTokenLibraryAfterTheOtherSteps) {
    fs::remove_all(stage / "tokens" / "jacarta");
    const auto result = run("");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.value("error").find("jacarta"), std::string::npos) << result.value("error");
    for (const auto& [name, folder] : libraries) {
        // symlink_status() does not follow links, so even a dangling link left in the target place
        // would be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(macos / name))) << name;
    }
    for (const std::string& line : result.logs()) {
        EXPECT_EQ(line.find("copy token libs"), std::string::npos) << line;
    }
    // Configuration, style sheet and translation were reset before.
    EXPECT_EQ(readFile(userConfig), hex::decode(result.value("builtin")));
    EXPECT_EQ(readFile(userStyle), styleOf("korvo_plugin"));
    EXPECT_EQ(readFile(userLocalization), "translation 2");
}

TEST_F(ResetTest, TokenFolderEntryThatIsNoFileStopsTheReset) {
    // The extra folder sits in the last of the three token folders, so the first two are finished
    // when the reset stops. Whether the esmart library was copied is not checked, since the order
    // of entries in a directory is unspecified.
    fs::create_directories(esmart / "Headers");
    const auto result = run("");
    EXPECT_EQ(result.exitCode, 1) << testing::PrintToString(result.lines);
    EXPECT_EQ(result.values("error").size(), 1u);
    // The folders before it were copied whole.
    EXPECT_EQ(readFile(macos / "librtpkcs11ecp.dylib"), "library librtpkcs11ecp.dylib");
    EXPECT_EQ(readFile(macos / "libjcPKCS11-2.dylib"), "library libjcPKCS11-2.dylib");
    EXPECT_FALSE(fs::exists(macos / "Headers"));
}

TEST_F(ResetTest, SymbolicLinksInTargetPlacesAreReplacedNeverWrittenThrough) {
    const fs::path outsideConfig = root / "outside.json";
    const fs::path outsideLibrary = root / "outside.dylib";
    const fs::path outsideTranslation = root / "outside.qm";
    writeFile(outsideConfig, "outside config");
    writeFile(outsideLibrary, "outside library");
    writeFile(outsideTranslation, "outside translation");
    fs::remove(userConfig);
    fs::create_symlink(outsideConfig, userConfig);
    fs::remove(userLocalization);
    fs::create_symlink(outsideTranslation, userLocalization);
    // No library lies beside the executable before a reset, so this link needs no removal first,
    // unlike the two above.
    fs::create_symlink(outsideLibrary, macos / "librtpkcs11ecp.dylib");
    const fs::path given = root / "given.json";
    writeFile(given, configText("korvo.plugin"));

    const auto result = run(given.string());
    ASSERT_EQ(result.exitCode, 0) << testing::PrintToString(result.lines);
    EXPECT_EQ(readFile(outsideConfig), "outside config");
    EXPECT_EQ(readFile(outsideLibrary), "outside library");
    EXPECT_EQ(readFile(outsideTranslation), "outside translation");
    for (const fs::path& target : {userConfig, userLocalization, macos / "librtpkcs11ecp.dylib"}) {
        // The entry itself must be a regular file. fs::status() would follow a remaining link to
        // its target and report a regular file as well.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << target;
    }
    EXPECT_EQ(readFile(userConfig), configText("korvo.plugin"));
    EXPECT_EQ(readFile(userLocalization), "translation 2");
    EXPECT_EQ(readFile(macos / "librtpkcs11ecp.dylib"), "library librtpkcs11ecp.dylib");
}

}  // namespace
}  // namespace korvo::plugin
