// File names as the file systems compare them: each OS's rule applied to pairs of names (both rules tested on either
// OS), and the names of replaceFile's temporary files as the recovery of a journal recognises them.
#include "shared/file_io.h"
#include "shared/platform.h"

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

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

// Records the names of the temporary files a replace makes, and those it names before making them.
class TemporaryNames : public io::ReplaceWatch {
public:
    bool naming(const fs::path& temporary) override {
        named.push_back(temporary.filename().string());
        return true;
    }
    bool created(const fs::path& temporary, int) override {
        names.push_back(temporary.filename().string());
        return true;
    }
    bool complete(const fs::path&, int) override { return true; }

    std::vector<std::string> named;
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
        {"a.1a2b.tmp", "a"},              // not hidden
        {".a.1a2b.tmpx", "a"},            // another end
        {".a.tmp", "a"},                  // no random part
        {".ab.1a2b.tmp", "a"},            // another name
        {".a.1a2b.tmp", ""},              // no target
        {".a.1a2b-3c4d-5e6.tmp", "a"},    // a random part too short
        {".a.1a2b-3c4d-5e6ff.tmp", "a"},  // too long
    };
    for (const auto& row : lookAlikes) {
        EXPECT_FALSE(io::isTemporaryOf(row.name, row.target)) << row.name;
    }
}

std::string repeated(const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// A temporary file's name fits wherever its target's fits: a target whose name takes up to the most bytes the folder
// takes, in ASCII, in Cyrillic (two bytes a character), in characters of three and four bytes, with a '%' in it, is
// replaced, its temporary file named before it is made and known for the target's own (a cut never falls inside a
// character), and nothing else is left in the folder.
TEST(FileNames, ATemporaryFileFitsWhereverItsTargetFits) {
    const testsupport::TempDir root;
    const long most = ::pathconf(root.path().c_str(), _PC_NAME_MAX);
    ASSERT_GE(most, 128);
    const auto limit = static_cast<std::size_t>(most);
    // The unit repeated as often as it fits before the end, the name at most `limit` bytes long.
    const auto filled = [limit](const std::string& unit, const std::string& end) {
        return repeated(unit, (limit - end.size()) / unit.size()) + end;
    };
    const std::string cyrillic = "\u0434";
    const std::string euro = "\u20ac";
    const std::string smile = "\U0001F600";
    const struct {
        const char* name;
        std::string target;
    } rows[] = {
        {"ASCII at the limit", std::string(limit - 4, 'a') + ".p7s"},
        {"ASCII a byte short", std::string(limit - 5, 'a') + ".p7s"},
        {"ASCII, 100 bytes", std::string(96, 'a') + ".p7s"},
        {"ASCII, 101 bytes", std::string(97, 'a') + ".p7s"},
        {"Cyrillic, 115 characters", repeated(cyrillic, 115) + ".txt.p7s"},
        {"Cyrillic at the limit", filled(cyrillic, ".p7s")},
        {"Cyrillic at the limit, one byte more before it", filled(cyrillic, "x.p7s")},
        {"three-byte characters", filled(euro, ".p7s")},
        {"three-byte characters and one byte", filled(euro, "x.p7s")},
        {"three-byte characters and two bytes", filled(euro, "xy.p7s")},
        {"four-byte characters", filled(smile, ".p7s")},
        {"four-byte characters and one byte", filled(smile, "x.p7s")},
        {"four-byte characters and three bytes", filled(smile, "xyz.p7s")},
        {"a '%'", "50%.txt.p7s"},
        {"'%' at the limit", std::string(limit - 4, '%') + ".p7s"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_LE(row.target.size(), limit);
        TemporaryNames watch;
        io::ReplaceOptions options;
        options.watch = &watch;
        ASSERT_FALSE(io::replaceFile(root.path() / row.target, "bytes", options));
        EXPECT_EQ(testsupport::readFile(root.path() / row.target), "bytes");
        ASSERT_EQ(watch.names.size(), 1u);
        EXPECT_EQ(watch.named, watch.names);
        const std::string& temporary = watch.names[0];
        EXPECT_LE(temporary.size(), std::max<std::size_t>(row.target.size(), 120));
        EXPECT_TRUE(io::isTemporaryOf(temporary, row.target)) << temporary;
        EXPECT_EQ(temporary, io::temporaryName(row.target, temporary.substr(temporary.size() - 18, 14)));
        // The target's name as the temporary file's keeps it: whole characters only.
        const std::size_t kept = temporary.size() - 20;
        if (kept < row.target.size()) {
            EXPECT_NE(static_cast<unsigned char>(row.target[kept]) & 0xC0, 0x80) << "cut inside a character";
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(root.path())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>({row.target}));
        fs::remove(root.path() / row.target);
    }
}

}  // namespace
}  // namespace korvo::plugin
