/*
 * Checks the two ways a FileInfo document leaves the program: fromRaw turns result bytes into an
 * inline record or a file beside the input, and open hands a document to the desktop. Tests work
 * in a TempDir, and codeOf turns a raised error into its number for comparison. ScopedWriteFault
 * makes chosen writes fail for as long as it lives, and DesktopRecorder takes the place of the
 * desktop opener, so paths are collected and nothing is launched. Most refusal tests also check
 * what was left on disk or that nothing was opened.
 */
#include "shared/file_info.h"
#include "shared/file_io.h"
#include "shared/platform.h"

#include "file_info_support.h"

#include "testsupport/base64_texts.h"
#include "testsupport/error_code.h"
#include "testsupport/files.h"
#include "testsupport/memory.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
namespace ex = korvo::plugin::exception;
namespace platform = korvo::plugin::platform;
namespace testsupport = korvo::plugin::testsupport;
using korvo::plugin::FileInfo;
using korvo::plugin::io::copyBlockSize;
using korvo::plugin::io::ScopedWriteFault;
using korvo::plugin::testsupport::readFile;
using korvo::plugin::testsupport::TempDir;

namespace {

using namespace std::string_literals;

using korvo::plugin::filetest::cyrillicCp1251;
using korvo::plugin::filetest::cyrillicUtf8;
using korvo::plugin::testsupport::codeOf;
using korvo::plugin::testsupport::writeFile;

// One row of the fromRaw table. withPath decides whether the template names an input file; without
// it the result can only come back inline.
struct FromRawCase {
    const char* label;
    std::string encoding;
    bool withPath;
    std::string extension;
    std::string expectedEncoding;
    std::string expectedBytes;  // in the result's content, or in the written file
    bool inline_;
    std::string outName;  // the written file's name when not inline
};

class FromRaw : public ::testing::TestWithParam<FromRawCase> {};

// The three bytes f, zero, o show that content is not cut at a zero; in base64 they are 66 00 6F,
// hence "ZgBv". contentFormat must come back as given and must not alter the bytes.
TEST_P(FromRaw, ProducesInlineOrFileDocument) {
    const auto& c = GetParam();
    TempDir dir;
    FileInfo templ;
    templ.id = "id1";
    templ.name = "name1";
    templ.contentFormat = "ucs2le";
    templ.contentEncoding = c.encoding;
    if (c.withPath) {
        templ.path = (dir.path() / "doc.xml").string();
        writeFile(templ.path, "<input/>");
    }
    const auto result = FileInfo::fromRaw(templ, "f\0o"s, c.extension);
    EXPECT_EQ(result->id, "id1");
    EXPECT_EQ(result->name, "name1");
    EXPECT_EQ(result->contentFormat, "ucs2le");
    EXPECT_EQ(result->contentEncoding, c.expectedEncoding);
    if (c.inline_) {
        EXPECT_EQ(result->content, c.expectedBytes);
        EXPECT_EQ(result->path, "");
        // An inline result must leave no file behind.
        EXPECT_FALSE(fs::exists(dir.path() / "doc.sig"));
    } else {
        EXPECT_EQ(result->content, "");
        // The output takes the input's folder and stem with the new extension, and the content
        // stays empty because the bytes are in the file.
        EXPECT_EQ(result->path, (dir.path() / c.outName).string());
        EXPECT_EQ(readFile(dir.path() / c.outName), c.expectedBytes);
        EXPECT_EQ(readFile(templ.path), "<input/>");
    }
}

// An empty encoding is answered as "binary", "temp" as "base64", and an unknown one such as "gzip"
// is kept with the bytes unchanged. The extension works with or without its dot, and an empty one
// strips the input's: doc.xml gives doc.
INSTANTIATE_TEST_SUITE_P(
    Table, FromRaw,
    ::testing::Values(FromRawCase{"emptyInline", "", false, "sig", "binary", "f\0o"s, true, ""},
                      FromRawCase{"binaryInline", "binary", false, "sig", "binary", "f\0o"s, true, ""},
                      FromRawCase{"base64Inline", "base64", false, "sig", "base64", "ZgBv", true, ""},
                      FromRawCase{"tempInline", "temp", false, "sig", "base64", "ZgBv", true, ""},
                      FromRawCase{"otherInline", "gzip", false, "sig", "gzip", "f\0o"s, true, ""},
                      FromRawCase{"binaryFile", "binary", true, "sig", "binary", "f\0o"s, false, "doc.sig"},
                      FromRawCase{"emptyFile", "", true, ".p7s", "binary", "f\0o"s, false, "doc.p7s"},
                      FromRawCase{"base64File", "base64", true, "sig", "base64", "ZgBv", false, "doc.sig"},
                      FromRawCase{"noExtension", "binary", true, "", "binary", "f\0o"s, false, "doc"}),
    [](const auto& info) { return std::string(info.param.label); });

// Here the template does have a path, yet "temp" outranks it. The seven bytes of "payload" encode
// to twelve characters, the last two being padding.
TEST(FromRaw, TempWithPathReturnsInlineBase64AndWritesNothing) {
    TempDir dir;
    const auto input = dir.path() / "doc.xml";
    writeFile(input, "<x/>");
    std::stringstream raw("payload");
    const auto result = FileInfo::fromRaw(FileInfo("", input.string(), "temp"), raw, "sig");
    EXPECT_EQ(result->content, "cGF5bG9hZA==");
    EXPECT_EQ(result->path, "");
    EXPECT_EQ(result->contentEncoding, "base64");
    EXPECT_FALSE(fs::exists(dir.path() / "doc.sig"));
}

// The input exists on disk only under its cp1251 name while the record carries the UTF-8 one. The
// output has to follow the name on disk, and the returned path has to stay in UTF-8.
TEST(FromRaw, WritesBesideCp1251NameAndAnswersUtf8Path) {
    TempDir dir;
    writeFile(dir.path() / (cyrillicCp1251 + ".xml"), "<x/>");
    const std::string utf8 = (dir.path() / (cyrillicUtf8 + ".xml")).string();
    const auto result = FileInfo::fromRaw(FileInfo("", utf8, "binary"), "signed", "sig");
    EXPECT_EQ(result->path, (dir.path() / (cyrillicUtf8 + ".sig")).string());
    EXPECT_EQ(readFile(dir.path() / (cyrillicCp1251 + ".sig")), "signed");
}

TEST(FromRaw, ReplacesAnOlderOutput) {
    TempDir dir;
    writeFile(dir.path() / "doc.xml", "<x/>");
    // Much longer than the new content, so writing over it without dropping the old tail would
    // leave 'o' bytes after "new".
    writeFile(dir.path() / "doc.sig", std::string(10000, 'o'));
    FileInfo::fromRaw(FileInfo("", (dir.path() / "doc.xml").string(), "binary"), "new", "sig");
    EXPECT_EQ(readFile(dir.path() / "doc.sig"), "new");
}

// Each case sets up a different obstacle at the output path and expects an error; the checks after
// the loop prove that neither the input nor a link's target was touched.
TEST(FromRaw, RefusesLinksSpecialFilesAndItsOwnInput) {
    TempDir dir;
    const auto input = dir.path() / "doc.xml";
    writeFile(input, "<input/>");
    writeFile(dir.path() / "victim", "keep");
    const FileInfo templ("", input.string(), "binary");
    struct Case {
        const char* label;
        std::string extension;
        // A plain function pointer, so the lambdas below cannot capture and receive the folder as
        // an argument.
        void (*prepare)(const fs::path& dir);
        int code;
    };
    // All cases share one folder, so each needs its own extension to keep its obstacle apart from
    // the others. doc.hard is the same file as doc.xml under another name, which comparing paths
    // would not reveal.
    const std::vector<Case> cases = {
        {"ownInput", "xml", [](const fs::path&) {}, 20024},
        {"symlink", "lnk", [](const fs::path& d) { fs::create_symlink(d / "victim", d / "doc.lnk"); }, 20024},
        {"danglingSymlink", "dng", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "doc.dng"); }, 20024},
        {"devFull", "full", [](const fs::path& d) { fs::create_symlink("/dev/full", d / "doc.full"); }, 20024},
        {"hardLinkToInput", "hard", [](const fs::path& d) { fs::create_hard_link(d / "doc.xml", d / "doc.hard"); },
         20024},
        {"folder", "dir", [](const fs::path& d) { fs::create_directory(d / "doc.dir"); }, 20024},
        {"fifo", "fifo", [](const fs::path& d) { ::mkfifo((d / "doc.fifo").c_str(), 0600); }, 20024},
    };
    for (const auto& c : cases) {
        c.prepare(dir.path());
        EXPECT_EQ(codeOf([&] { FileInfo::fromRaw(templ, "signed", c.extension); }), c.code) << c.label;
    }
    EXPECT_EQ(readFile(input), "<input/>");
    EXPECT_EQ(readFile(dir.path() / "victim"), "keep");
    EXPECT_EQ(readFile(dir.path() / "doc.hard"), "<input/>");

    // Reading the input while writing beside it with the same extension would have destroyed it.
    auto raw = FileInfo::toRaw(templ);
    // The extension leads back to doc.xml itself, while raw is still an open reader on it.
    EXPECT_EQ(codeOf([&] { FileInfo::fromRaw(templ, *raw, ".xml"); }), 20024);
    EXPECT_EQ(readFile(input), "<input/>");

    // A folder that does not exist gets its own code, unlike the refusals above.
    const FileInfo inMissingFolder("", (dir.path() / "no" / "doc.xml").string(), "binary");
    EXPECT_EQ(codeOf([&] { FileInfo::fromRaw(inMissingFolder, "x", "sig"); }), 20003);
}

// A signature file is private whatever the umask (it may carry its whole document), and it takes the place of an
// earlier one only once it is complete: a failed write leaves the earlier file and nothing else.
TEST(FromRaw, OutputIsPrivateAndAFailedWriteKeepsTheEarlierFile) {
    TempDir dir;
    writeFile(dir.path() / "doc.xml", "<x/>");
    const FileInfo templ("", (dir.path() / "doc.xml").string(), "binary");
    // With this umask a file created with the usual 0666 would end up 0644, so the 0600 below must
    // come from fromRaw itself. The umask belongs to the whole process and is put back right after
    // the call.
    const mode_t previous = ::umask(022);
    FileInfo::fromRaw(templ, "signed", "sig");
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "doc.sig").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The document spans three blocks, so failing the second write hits when part of the new
    // content is already out; the earlier "signed" must survive that as well.
    for (const std::size_t failing : {1, 2}) {
        ScopedWriteFault fault({failing});
        EXPECT_EQ(codeOf([&] { FileInfo::fromRaw(templ, std::string(3 * copyBlockSize, 'n'), "sig"); }), 20024)
            << failing;
        EXPECT_EQ(readFile(dir.path() / "doc.sig"), "signed") << failing;
    }
    // Listing the whole folder also catches leftover temporary files. The names are sorted because
    // directory order is unspecified.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"doc.sig", "doc.xml"}));
}

TEST(FromRaw, FullDiskRaisesAndLeavesNoFile) {
    TempDir dir;
    writeFile(dir.path() / "doc.xml", "<x/>");
    const FileInfo templ("", (dir.path() / "doc.xml").string(), "binary");
    // Four blocks: the first, a middle and the last write fail in turn.
    const std::string document(3 * copyBlockSize + 17, 'd');
    // No doc.sig exists beforehand, so finding one afterwards would mean a partial result was
    // published. The size of three blocks and 17 bytes makes write 4 the short last one.
    for (const std::size_t failing : {1, 2, 4}) {
        ScopedWriteFault fault({failing});
        EXPECT_EQ(codeOf([&] { FileInfo::fromRaw(templ, document, "sig"); }), 20024) << failing;
        EXPECT_FALSE(fs::exists(dir.path() / "doc.sig")) << failing;
    }
    {
        // A write may accept fewer bytes than it was offered; the copy has to go on with the
        // remainder until the document is complete.
        ScopedWriteFault fault({0, ENOSPC, 1});  // one byte per write call
        const auto result = FileInfo::fromRaw(templ, document, "sig");
        EXPECT_EQ(readFile(result->path), document);
    }
}

// Passes the document through as a stream from toRaw to fromRaw and bounds the growth of resident
// memory. Only the size of the output is compared, not its bytes.
TEST(FromRaw, HundredMegabyteFileIsCopiedInBoundedMemory) {
    TempDir dir;
    const auto input = dir.path() / "big.bin";
    constexpr std::uintmax_t size = 100u * 1024 * 1024;
    { std::ofstream(input.string()); }
    // Extends the empty file to its full size without building the content in memory, which would
    // spoil the measurement.
    fs::resize_file(input, size);
    // The peak has to be reset before the copy, or a higher one from earlier work in this process
    // would be measured instead.
    if (!testsupport::resetPeakResident()) {
        GTEST_SKIP() << "no peak-memory reset here";
    }
    const long before = testsupport::residentKib();
    const FileInfo templ("", input.string(), "binary");
    auto raw = FileInfo::toRaw(templ);
    const auto result = FileInfo::fromRaw(templ, *raw, "out");
    const long peak = testsupport::peakResidentKib();
    EXPECT_EQ(fs::file_size(result->path), size);
    // The limit is 32 MiB for a 100 MiB document, so holding all of it in memory at once would
    // fail here.
    EXPECT_LT(peak - before, 32 * 1024) << "peak grew by " << (peak - before) << " KB";
}

// Records what would have been handed to the desktop.
class DesktopRecorder {
public:
    // The opener is process-wide, so the one in place is kept for the destructor. The lambda holds
    // this, so the recorder must stay at its address while installed.
    DesktopRecorder() {
        previous_ = platform::setDesktopOpener([this](const std::string& path) {
            opened.push_back(path);
            return true;
        });
    }
    // Restores the earlier opener, so that no call can reach the lambda once the recorder is gone.
    // Nested recorders therefore have to end in reverse order.
    ~DesktopRecorder() { platform::setDesktopOpener(previous_); }

    // Paths in the order they were handed over; tests clear it when one recorder serves several
    // rows.
    std::vector<std::string> opened;

private:
    platform::DesktopOpener previous_;
};

TEST(Open, WritesInlineDocumentPrivatelyAndHandsItOver) {
    struct Case {
        const char* label;
        FileInfo info;
        std::string fileName;
        std::string bytes;
    };
    const std::string hundred(100, 'x');
    // Without a name, the first 48 characters of the content and a "~" become the file name.
    // Slashes turn into underscores, so "../../etc/passwd" stays a single name inside the
    // temporary folder, and ".." is replaced by "document".
    const std::vector<Case> cases = {
        {"binary", FileInfo("hello", "", "binary", "", "note.txt"), "note.txt", "hello"},
        {"base64", FileInfo("aGVsbG8=", "", "base64", "", "a.txt"), "a.txt", "hello"},
        {"noFormatApplied", FileInfo("abc", "", "binary", "", "c.txt"), "c.txt", "abc"},
        {"nameFromContent", FileInfo(hundred, "", "binary"), std::string(48, 'x') + "~", hundred},
        {"separatorsInName", FileInfo("z", "", "", "", "../../etc/passwd"), ".._.._etc_passwd", "z"},
        {"dotName", FileInfo("z", "", "", "", ".."), "document", "z"},
    };
    for (const auto& c : cases) {
        // A new recorder per case, so the count of one below refers to this case alone.
        DesktopRecorder desktop;
        FileInfo info = c.info;
        // Set to show that open leaves the bytes as they are and does not convert them to the
        // named format.
        info.contentFormat = "ucs2le";
        FileInfo::open(info);
        // Fatal on purpose: front() on an empty vector is undefined.
        ASSERT_EQ(desktop.opened.size(), 1u) << c.label;
        const fs::path file(desktop.opened.front());
        EXPECT_EQ(file.filename().string(), c.fileName) << c.label;
        // The file has to outlive the call to open, since a desktop program would read it later.
        EXPECT_EQ(readFile(file), c.bytes) << c.label;
        struct stat info_ {};
        ASSERT_EQ(::stat(file.c_str(), &info_), 0);
        EXPECT_EQ(info_.st_mode & 0777, 0600u) << c.label;
        struct stat folder {};
        ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
        // The mask covers all group and other bits; the owner's bits are left unchecked.
        EXPECT_EQ(folder.st_mode & 0077, 0u) << "the temporary folder is private";
    }
}

// What the desktop shows is what is signed: an inline document's base64 is read by the signing reader, so every
// well-formed text shows its bytes and any other text is refused with 20022 and shows nothing, also where a lenient
// decoder would show a part (Qt's stopped at a zero character: "aGVs\0bG8=" showed "hel").
TEST(Open, ShowsTheBytesThatAreSigned) {
    DesktopRecorder desktop;
    for (const auto& row : testsupport::wellFormedBase64()) {
        SCOPED_TRACE(row.what);
        const FileInfo info(row.text, "", "base64", "", "shown.txt");
        desktop.opened.clear();
        FileInfo::open(info);
        ASSERT_EQ(desktop.opened.size(), 1u);
        EXPECT_EQ(readFile(desktop.opened.front()), row.bytes);
        // The conversion to std::string is the path signing takes, so this ties what is shown to
        // what is signed and not just to the table.
        EXPECT_EQ(readFile(desktop.opened.front()), static_cast<std::string>(info)) << "as signing reads it";
    }
    // Drops the last well-formed row's path, so the final check sees only what the refused rows
    // opened.
    desktop.opened.clear();
    std::vector<testsupport::Base64Text> refused = testsupport::malformedBase64();
    // The s suffix keeps the text after the zero; without it the row would be just "aGVs", which
    // is valid base64.
    refused.push_back({"a zero character before the padding", "aGVs\0bG8="s, {}});
    for (const auto& row : refused) {
        EXPECT_EQ(codeOf([&] { FileInfo::open(FileInfo(row.text, "", "base64", "", "refused.txt")); }), 20022)
            << row.what;
    }
    EXPECT_TRUE(desktop.opened.empty());
}

// A record with a path is opened in place: the path is handed over exactly as the record spells
// it, even where the name on disk is in cp1251, and any content beside it is ignored.
TEST(Open, HandsOverTheRecordsOwnPath) {
    TempDir dir;
    writeFile(dir.path() / "doc.pdf", "%PDF");
    writeFile(dir.path() / (cyrillicCp1251 + ".pdf"), "%PDF");
    const std::string plain = (dir.path() / "doc.pdf").string();
    const std::string utf8 = (dir.path() / (cyrillicUtf8 + ".pdf")).string();
    DesktopRecorder desktop;
    FileInfo::open(FileInfo("", plain));
    FileInfo::open(FileInfo("ignored", utf8));
    EXPECT_EQ(desktop.opened, (std::vector<std::string>{plain, utf8}));
}

// Refusal depends on the name, the executable bit and the kind of file, for inline documents as
// well as files on disk.
TEST(Open, RefusesWhatTheDesktopWouldRunAndMissingFiles) {
    TempDir dir;
    const auto at = [&](const char* name) { return (dir.path() / name).string(); };
    writeFile(at("run.pdf"), "#!/bin/sh");
    fs::permissions(at("run.pdf"), fs::owner_read | fs::owner_write | fs::owner_exe);
    writeFile(at("tool.py"), "print()");
    writeFile(at("evil.sh"), "echo");
    // The link's own name looks harmless; only the target it leads to gives the script away.
    fs::create_symlink(at("evil.sh"), at("nice.pdf"));
    ::mkfifo(at("fifo.pdf").c_str(), 0600);
    struct Case {
        const char* label;
        FileInfo info;
        int code;
    };
    // "x.DESKTOP" shows that the case of an extension does not matter. A missing file is told
    // apart by 20009. The fifo has no writer, so a plain blocking open for reading would hang the
    // test instead of failing it.
    const std::vector<Case> cases = {
        {"inlineScript", FileInfo("echo", "", "", "", "run.sh"), 20022},
        {"inlineDesktopEntry", FileInfo("[Desktop Entry]", "", "", "", "x.DESKTOP"), 20022},
        {"inlineExe", FileInfo("MZ", "", "", "", "setup.exe"), 20022},
        {"executableBit", FileInfo("", at("run.pdf")), 20022},
        {"scriptName", FileInfo("", at("tool.py")), 20022},
        {"linkToScript", FileInfo("", at("nice.pdf")), 20022},
        {"fifo", FileInfo("", at("fifo.pdf")), 20022},
        {"folder", FileInfo("", dir.path().string()), 20022},
        {"missing", FileInfo("", at("missing.pdf")), 20009},
    };
    DesktopRecorder desktop;
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { FileInfo::open(c.info); }), c.code) << c.label;
    }
    // One recorder spans all the cases, so this single check covers every one of them.
    EXPECT_TRUE(desktop.opened.empty());

    // The table compares only numbers; here the error must also carry the path, both as attached
    // data and in its composed text.
    try {
        FileInfo::open(FileInfo("", at("missing.pdf")));
    } catch (const ex::Exception& e) {
        // get_error_info gives a null pointer when nothing was attached, so this must stop the
        // test before the next line dereferences it.
        ASSERT_NE(boost::get_error_info<ex::Path_>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<ex::Path_>(e), at("missing.pdf"));
        EXPECT_EQ(e.composed(), "20009 Application 'Файл не найден': " + at("missing.pdf"));
    }
}

// The first write of the temporary copy fails, and the desktop must not be given a path to an
// incomplete file.
TEST(Open, FailedTemporaryWriteIsAnErrorAndOpensNothing) {
    DesktopRecorder desktop;
    ScopedWriteFault fault({1});
    EXPECT_EQ(codeOf([] { FileInfo::open(FileInfo("hello", "", "", "", "full.txt")); }), 20024);
    EXPECT_TRUE(desktop.opened.empty());
}

}  // namespace
