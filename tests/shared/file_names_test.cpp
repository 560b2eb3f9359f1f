// File names as the file systems compare them: each OS's rule applied to pairs of names (both rules tested on either
// OS), and the names of replaceFile's temporary files as the recovery of a journal recognises them.
#include "shared/file_io.h"
#include "shared/platform.h"

#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>

#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

// macOS's usual volumes (APFS, HFS+, case-insensitive), a macOS volume formatted case-sensitive, and Linux's.
constexpr platform::NameRule macosRule{true, true};
constexpr platform::NameRule macosCaseSensitiveRule{true, false};
constexpr platform::NameRule linuxRule{false, false};

bool sameUnder(platform::NameRule rule, const std::string& a, const std::string& b) {
    return platform::nameKey(a, rule) == platform::nameKey(b, rule);
}

// Pairs of names and whether each rule takes them for one file. Composed (NFC) and decomposed (NFD) spellings are
// written out in escapes: "ё" is U+0451, or U+0435 and U+0308.
TEST(FileNames, PairsOfNamesUnderEachOperatingSystemsRule) {
    const struct {
        const char* name;
        std::string a;
        std::string b;
        bool macos;
        bool macosCaseSensitive;
        bool linux;
    } rows[] = {
        {"one spelling", "\u0421\u0447\u0451\u0442.p7s", "\u0421\u0447\u0451\u0442.p7s", true, true, true},
        {"Cyrillic case: Счёт, СЧЁТ", "\u0421\u0447\u0451\u0442.p7s", "\u0421\u0427\u0401\u0422.p7s", true, false,
         false},
        {"Cyrillic case: Йошкар-Ола, йошкар-ола", "\u0419\u043e\u0448\u043a\u0430\u0440-\u041e\u043b\u0430.txt",
         "\u0439\u043e\u0448\u043a\u0430\u0440-\u043e\u043b\u0430.txt", true, false, false},
        {"Cyrillic case: Ґ, ґ (Ukrainian)", "\u0490\u0430\u043d\u043e\u043a.xml", "\u0491\u0430\u043d\u043e\u043a.xml",
         true, false, false},
        {"Cyrillic case: Ѣ, ѣ (outside Russian's letters)", "\u0462.sig", "\u0463.sig", true, false, false},
        {"NFC and NFD: Счёт", "\u0421\u0447\u0451\u0442.p7s", "\u0421\u0447\u0435\u0308\u0442.p7s", true, true, false},
        {"NFC and NFD: й", "\u0439.p7s", "\u0438\u0306.p7s", true, true, false},
        {"NFD capitals, NFC small letters: СЧЁТ, счёт", "\u0421\u0427\u0415\u0308\u0422.p7s",
         "\u0441\u0447\u0451\u0442.p7s", true, false, false},
        {"NFC capital, NFD small letter: Ӂ, ж with a breve", "\u04c1.p7s", "\u0436\u0306.p7s", true, false, false},
        {"Latin letters in another case", "DOC.TXT.p7s", "doc.txt.p7s", true, false, false},
        {"Latin, NFC and NFD: é", "r\u00e9sum\u00e9.pdf.sig", "re\u0301sume\u0301.pdf.sig", true, true, false},
        {"two letters, not two spellings: е, ё", "\u0421\u0447\u0435\u0442.p7s", "\u0421\u0447\u0451\u0442.p7s", false,
         false, false},
        {"two letters: и, й", "\u0438.p7s", "\u0439.p7s", false, false, false},
        {"Cyrillic and Latin look-alikes: С, C", "\u0421.p7s", "C.p7s", false, false, false},
        {"not UTF-8, one spelling", "\xd0.p7s", "\xd0.p7s", true, true, true},
        {"not UTF-8: each its own", "\xd0\x41.p7s", "\xd0\x61.p7s", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sameUnder(macosRule, row.a, row.b), row.macos);
        EXPECT_EQ(sameUnder(macosCaseSensitiveRule, row.a, row.b), row.macosCaseSensitive);
        EXPECT_EQ(sameUnder(linuxRule, row.a, row.b), row.linux);
    }
}

// A folder of this machine's usual file system compares names byte for byte.
TEST(FileNames, AnOrdinaryLinuxFolderComparesBytes) {
    const testsupport::TempDir root;
    const io::FileHandle folder = io::openFile(root.path(), O_RDONLY | O_DIRECTORY);
    ASSERT_FALSE(folder.empty());
    const platform::NameRule rule = platform::nameRule(folder.fd());
    EXPECT_FALSE(rule.normalised);
    EXPECT_FALSE(rule.caseFolded);
}

// Records the names of the temporary files a replace makes.
class TemporaryNames : public io::ReplaceWatch {
public:
    bool created(const fs::path& temporary, int) override {
        names.push_back(temporary.filename().string());
        return true;
    }
    bool complete(const fs::path&, int) override { return true; }

    std::vector<std::string> names;
};

// The temporary file of every replace is recognised as its target's, and as no other name's; a name that merely
// looks alike is not one.
TEST(FileNames, ATemporaryFileOfAReplaceIsKnownByItsTargetsName) {
    const testsupport::TempDir root;
    const std::string targets[] = {"doc.txt.p7s", "\u0421\u0447\u0451\u0442.p7s", ".hidden", "a", "x.tmp"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        TemporaryNames watch;
        io::ReplaceOptions options;
        options.watch = &watch;
        ASSERT_FALSE(io::replaceFile(root.path() / target, "bytes", options));
        ASSERT_EQ(watch.names.size(), 1u);
        EXPECT_TRUE(io::isTemporaryOf(watch.names[0], target));
        EXPECT_FALSE(io::isTemporaryOf(watch.names[0], target + "x"));
        EXPECT_FALSE(io::isTemporaryOf(watch.names[0], "x" + target));
        EXPECT_FALSE(io::isTemporaryOf(watch.names[0], ""));
    }
    const struct {
        const char* name;
        const char* target;
    } lookAlikes[] = {
        {"a.1a2b.tmp", "a"},    // not hidden
        {".a.1a2b.tmpx", "a"},  // another end
        {".a.tmp", "a"},        // no random part
        {".ab.1a2b.tmp", "a"},  // another name
        {".a.1a2b.tmp", ""},    // no target
    };
    for (const auto& row : lookAlikes) {
        EXPECT_FALSE(io::isTemporaryOf(row.name, row.target)) << row.name;
    }
}

}  // namespace
}  // namespace korvo::plugin
