/*
 * Checks the wrappers that prepare file records and format configurations for display and for
 * sorted containers. Building a wrapper derives its texts at once, and the tests read them as
 * plain fields or compare wrappers with operator<. Tests of records with a path use real files in
 * a temporary directory, because size and spelling come from the disk; the others work on values
 * in memory.
 */
#include "shared/wrapper.h"

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using korvo::plugin::FileInfo;
using korvo::plugin::Wrapper;
using korvo::plugin::format::Config;
using korvo::plugin::testsupport::TempDir;
namespace testsupport = korvo::plugin::testsupport;

namespace {

TEST(FileWrapper, DescribesRecordForDisplay) {
    TempDir dir;
    const auto at = [&](const std::string& name) { return (dir.path() / name).string(); };
    testsupport::writeFile(at("report.pdf"), std::string(2048, 'p'));
    testsupport::writeFile(at("Scan.JPG"), "jpg");
    testsupport::writeFile(at("noext"), "");
    testsupport::writeFile(at("dot."), "");
    struct Case {
        const char* label;
        FileInfo info;
        std::string fileName;
        std::string sizeText;
        std::string title;
        std::string extension;
    };
    // 100 bytes of content, of which the display name takes the first 48 and adds "~".
    const std::string hundred = "0123456789" + std::string(90, 'c');
    // The name comes from the path, then from the record's name, then from the start of the
    // content. A name made from content ends in "~" even when nothing was cut, so an empty record
    // shows just "~". The extension is lower-cased and the title upper-cased: "Scan.JPG" gives
    // ".jpg" and "JPG". A missing file counts as 0 bytes and is no error.
    const std::vector<Case> cases = {
        {"pathWinsOverName", FileInfo("", at("report.pdf"), "", "", "other.txt"), "report.pdf", "2 КБ", "Файл \"PDF\"",
         ".pdf"},
        {"upperCaseExtension", FileInfo("", at("Scan.JPG")), "Scan.JPG", "3 Б", "Файл \"JPG\"", ".jpg"},
        {"noExtension", FileInfo("", at("noext")), "noext", "0 Б", "Файл", ""},
        {"trailingDot", FileInfo("", at("dot.")), "dot.", "0 Б", "Файл ", "."},
        {"missingFile", FileInfo("", at("gone.xml")), "gone.xml", "0 Б", "Файл \"XML\"", ".xml"},
        {"name", FileInfo("abc", "", "", "", "doc.Txt"), "doc.Txt", "3 Б", "Файл \"TXT\"", ".txt"},
        {"longContent", FileInfo(hundred, ""), hundred.substr(0, 48) + "~", "100 Б", "Файл", ""},
        {"shortContent", FileInfo("0123456789", ""), "0123456789~", "10 Б", "Файл", ""},
        {"nothing", FileInfo(), "~", "0 Б", "Файл", ""},
    };
    for (const auto& c : cases) {
        const Wrapper<FileInfo> w(c.info);
        EXPECT_EQ(w.fileName, c.fileName) << c.label;
        EXPECT_EQ(w.sizeText, c.sizeText) << c.label;
        EXPECT_EQ(w.title, c.title) << c.label;
        EXPECT_EQ(w.extension, c.extension) << c.label;
        // The record inside keeps its own name: in the first case it is still "other.txt" although
        // "report.pdf" is shown.
        EXPECT_EQ(w.info.name, c.info.name) << c.label;
    }
}

TEST(FileWrapper, KeepsThePathThatExistsOnDisk) {
    TempDir dir;
    const std::string cp1251 = "\xE4\xEE\xEA.txt";  // "док.txt" in CP1251
    testsupport::writeFile(dir.path() / cp1251, "abcd");
    // The record asks for the UTF-8 spelling while the disk has only the CP1251 one. The wrapper
    // must switch the path to the name that exists, or the size could not be read, but still show
    // the readable name.
    const Wrapper<FileInfo> w(FileInfo("", (dir.path() / "док.txt").string()));
    EXPECT_EQ(w.info.path, (dir.path() / cp1251).string());
    EXPECT_EQ(w.fileName, "док.txt");
    EXPECT_EQ(w.sizeText, "4 Б");
}

TEST(FileWrapper, FolderIsRefused) {
    TempDir dir;
    EXPECT_THROW(Wrapper<FileInfo>(FileInfo("", dir.path().string())), korvo::plugin::exception::Exception);
}

TEST(FileWrapper, OrdersByRecordThenTexts) {
    // The two records differ only in their names, so the file name is left to decide between them.
    const Wrapper<FileInfo> b(FileInfo("same", "", "", "1", "b.txt"));
    const Wrapper<FileInfo> a(FileInfo("same", "", "", "1", "a.txt"));
    // Its content and name would both sort last; only the id "0" puts it ahead of the records with
    // id "1".
    const Wrapper<FileInfo> first(FileInfo("zzz", "", "", "0", "z.txt"));
    EXPECT_TRUE(a < b) << "records equal without their names: file names decide";
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(first < a) << "the record's id decides first";
    std::set<Wrapper<FileInfo>> sorted = {b, a, first};
    std::vector<std::string> names;
    for (const auto& w : sorted) {
        names.push_back(w.fileName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"z.txt", "a.txt", "b.txt"}));
}

TEST(ConfigWrapper, CopiesTypeAndVersionAndOrdersByThem) {
    Config crypto;
    crypto.format = {"crypto", "1.2", "plugin", "d"};
    Config cryptoOld = crypto;
    cryptoOld.format.version = "1.10";
    Config ws;
    ws.format.type = "ws";
    const Wrapper<Config> w(crypto);
    EXPECT_EQ(w.type, "crypto");
    EXPECT_EQ(w.version, "1.2");
    // "1.10" and "1.2" first differ at the third byte, where '1' is below '2', so 1.10 comes first
    // although it is the higher number.
    EXPECT_TRUE(Wrapper<Config>(cryptoOld) < w) << "versions compare as bytes";
    // The type is compared before the version: "crypto" is below "ws", whose version was never
    // set.
    EXPECT_TRUE(w < Wrapper<Config>(ws));
    EXPECT_FALSE(Wrapper<Config>(ws) < w);
}

}  // namespace
