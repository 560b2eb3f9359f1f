/*
 * Exercises a document record that holds its bytes inline or names a file: opening it as a decoded
 * stream, measuring, ordering, describing it in errors and writing it as JSON. Most tests pass a
 * FileInfo to toRaw and compare what readAll drains from the stream, or the number codeOf gives, 0
 * meaning that nothing was thrown. Tests that write files do so in a TempDir of their own. The
 * last-error record is state outside the FileInfo: ex::setValue changes it, so tests that compare
 * it must raise their error first and read the record afterwards.
 */
#include "shared/file_info.h"
#include "process/error_record.h"

#include "file_info_support.h"

#include "shared/base64.h"
#include "shared/converter.h"
#include "testsupport/base64_texts.h"
#include "testsupport/error_code.h"
#include "testsupport/files.h"
#include "testsupport/log_capture.h"
#include "testsupport/memory.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
namespace ex = korvo::plugin::exception;
using korvo::plugin::FileInfo;
using korvo::plugin::FileInfoEx;
using korvo::plugin::testsupport::TempDir;

namespace {

using namespace std::string_literals;

using korvo::plugin::filetest::cyrillicCp1251;
using korvo::plugin::filetest::cyrillicUtf8;
using korvo::plugin::testsupport::codeOf;
using korvo::plugin::testsupport::writeFile;

// Takes the bytes from the stream's buffer directly, from the current position on, so whitespace
// and NULs are kept. An exception thrown by the buffer leaves this function, whereas istream::read
// would turn it into badbit; the tests of read limits need the error itself.
std::string readAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One row of the table: `stored` is what lies in the content or in the file, `expected` what must
// come out after decoding and conversion. The label becomes part of the test's name, so it must be
// unique and hold only letters, digits or underscores.
struct RawCase {
    const char* label;
    std::string stored;
    std::string encoding;
    std::string format;
    std::string expected;
};

// Decoding comes before the format: "YWJj" is first decoded to "abc", then widened to six bytes.
// An encoding or format outside the known ones leaves the bytes as they are. Literals with NULs
// inside need the s suffix, or they would end at the first one.
const std::vector<RawCase> rawCases = {
    {"binary", "abc", "binary", "", "abc"},
    {"emptyEncoding", "a\0b\xFF"s, "", "", "a\0b\xFF"s},
    {"temp", "Zm9v", "temp", "", "Zm9v"},
    {"unknownEncoding", "Zm9v", "gzip", "", "Zm9v"},
    {"base64", "Zm9vYmFy", "base64", "", "foobar"},
    {"base64Binary", "AAH/gH/+EA==", "base64", "", "\x00\x01\xFF\x80\x7F\xFE\x10"s},
    {"base64AsBinary", "Zm9vYmFy", "binary", "", "Zm9vYmFy"},
    {"ucs2le", "abc", "binary", "ucs2le", "a\0b\0c\0"s},
    {"ucs2leCyrillic", "я", "", "ucs2le", "\x4F\x04"s},
    {"base64Ucs2le", "YWJj", "base64", "ucs2le", "a\0b\0c\0"s},
    {"otherFormat", "abc", "binary", "xml", "abc"},
};

// The bool says where the bytes are put: true for a file, false for the content. Both must give
// the same result.
class ToRaw : public ::testing::TestWithParam<std::tuple<RawCase, bool>> {};

TEST_P(ToRaw, DeliversDecodedBytesFromContentOrFile) {
    const auto& [c, fromFile] = GetParam();
    TempDir dir;
    FileInfo info;
    info.contentEncoding = c.encoding;
    info.contentFormat = c.format;
    if (fromFile) {
        info.path = (dir.path() / "doc.bin").string();
        writeFile(info.path, c.stored);
    } else {
        info.content = c.stored;
    }
    auto raw = FileInfo::toRaw(info);
    EXPECT_EQ(readAll(*raw), c.expected);
    // The string conversion and operator<< must agree with the stream. The same record serves all
    // three, so reading it once must not use it up.
    EXPECT_EQ(static_cast<std::string>(info), c.expected);
    std::ostringstream out;
    out << info;
    EXPECT_EQ(out.str(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ToRaw, ::testing::Combine(::testing::ValuesIn(rawCases), ::testing::Bool()),
                         [](const auto& info) {
                             // Gives names such as "base64File" and "base64Inline"; the 11 rows
                             // make 22 tests.
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "File" : "Inline");
                         });

TEST(FileInfo, PathWinsOverContentAndSizeCountsStoredContent) {
    TempDir dir;
    const auto path = dir.path() / "a.txt";
    writeFile(path, "from file");
    // Path and content are both set, and the two calls choose differently: toRaw reads the file,
    // while size counts the content. It counts stored characters, so "Zm9v" is 4, not the 3 bytes
    // it decodes to and not the 9 of the file.
    FileInfo info("Zm9v", path.string(), "binary");
    EXPECT_EQ(readAll(*FileInfo::toRaw(info)), "from file");
    EXPECT_EQ(FileInfo::size(info), 4u);
    EXPECT_EQ(FileInfo::size("", "Zm9vYmFy"), 8u);
    EXPECT_EQ(FileInfo::size(path.string(), ""), 9u);
    // For size, a missing file is no error: it counts 0, just as an empty file or an empty record
    // does.
    EXPECT_EQ(FileInfo::size((dir.path() / "missing").string(), ""), 0u);
    EXPECT_EQ(FileInfo::size("", ""), 0u);
    writeFile(dir.path() / "empty", "");
    EXPECT_EQ(FileInfo::size((dir.path() / "empty").string(), ""), 0u);
}

TEST(FileInfo, FindsCp1251NameOfUtf8Path) {
    TempDir dir;
    const auto utf8 = (dir.path() / (cyrillicUtf8 + ".txt")).string();
    const auto cp1251 = dir.path() / (cyrillicCp1251 + ".txt");
    // Only the CP1251 spelling exists at first, so each lookup by the UTF-8 path has to fall back
    // to it.
    writeFile(cp1251, "hello");
    EXPECT_EQ(FileInfo::tryPath(utf8), cp1251);
    EXPECT_EQ(FileInfo::size(utf8, ""), 5u);
    EXPECT_EQ(readAll(*FileInfo::toRaw(FileInfo("", utf8))), "hello");

    // Once both spellings exist, the name as given wins over the fallback.
    writeFile(utf8, "both");
    EXPECT_EQ(FileInfo::tryPath(utf8), fs::path(utf8));
    // The overload that takes a FileInfo answers with the folder holding the file, not with the
    // file, and with nothing when the record has no path, even if it has content.
    EXPECT_EQ(FileInfo::tryPath(FileInfo("", utf8)), dir.path().string());
    EXPECT_EQ(FileInfo::tryPath(FileInfo("x", "")), "");
}

TEST(FileInfo, MissingPathWithoutCp1251FormIsMissingNotAConversionError) {
    TempDir dir;
    // CP1251 has no letter for this character, so no fallback name can be formed. The path must
    // then come back unchanged and count as missing; a conversion error here would hide the real
    // cause.
    const auto chinese = (dir.path() / "\xE4\xB8\xAD.txt").string();
    EXPECT_EQ(FileInfo::tryPath(chinese), fs::path(chinese));
    EXPECT_EQ(FileInfo::size(chinese, ""), 0u);
    try {
        FileInfo::toRaw(FileInfo("", chinese));
        FAIL() << "a missing document must not be read";
    } catch (const ex::ApplicationException& e) {
        EXPECT_EQ(e.code().value(), 20006);
    }
}

// An existence check asks only: whatever the name, the last-error record keeps the error raised before it.
TEST(FileInfo, PathCheckLeavesTheLastErrorRecordAlone) {
    TempDir dir;
    // None of these names exists in the new folder, and each takes its own way through the
    // fallback: no CP1251 form, broken UTF-8 (0xC3 must be followed by a continuation byte, which
    // '(' is not), a CP1251 form that is absent too, and plain ASCII.
    for (const std::string& name : {"\xE4\xB8\xAD.txt"s, "bad\xC3(.txt"s, cyrillicUtf8, "plain.txt"s}) {
        SCOPED_TRACE(name);
        const ex::ApplicationException earlier(ex::ApplicationErrors::dataNotFound);
        ex::setValue(earlier, "earlier");
        const std::string before = ex::LastError().what();
        FileInfo::tryPath((dir.path() / name).string());
        EXPECT_EQ(std::string(ex::LastError().what()), before);
        // Shows that the record really held the earlier error, so the comparison above is not one
        // of two empty texts.
        EXPECT_EQ(before, "20006 Application 'Данные не найдены': earlier");
    }
}

TEST(FileInfo, ToRawErrors) {
    TempDir dir;
    writeFile(dir.path() / "empty", "");
    writeFile(dir.path() / "bad64", "Zm9vY");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The kind
    // of file therefore has to be found out without a blocking open, or the test would hang.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    const auto at = [&](const char* name) { return (dir.path() / name).string(); };
    struct Case {
        const char* label;
        FileInfo info;
        int code;
    };
    // 20006 means there is nothing to read: no content, and no file or an empty one. 20009 means
    // the path names something other than a regular file, or is missing although content is given.
    // 20022 is bad base64: in "Zm9vY" the first four characters give "foo" and the last carries
    // six bits, too few for a byte.
    const std::vector<Case> cases = {
        {"nothing", FileInfo(), 20006},
        {"missingFile", FileInfo("", at("missing")), 20006},
        {"emptyFile", FileInfo("", at("empty")), 20006},
        {"shortBase64", FileInfo("Zg=", "", "base64"), 20022},
        {"notBase64", FileInfo("Zm9v!!!!", "", "base64"), 20022},
        {"paddingInside", FileInfo("Zg==Zg==", "", "base64"), 20022},
        {"danglingBase64", FileInfo("Zm9vY", "", "base64"), 20022},
        {"danglingBase64File", FileInfo("", at("bad64"), "base64"), 20022},
        {"fifo", FileInfo("", at("fifo")), 20009},
        {"fifoWithContent", FileInfo("abc", at("fifo")), 20009},
        {"folder", FileInfo("", dir.path().string()), 20009},
        {"device", FileInfo("", "/dev/zero"), 20009},
        {"missingWithContent", FileInfo("abc", at("missing")), 20009},
    };
    for (const auto& c : cases) {
        // The stream is dropped unread, so these errors, bad base64 in a file included, must come
        // from toRaw itself and not from a later read.
        EXPECT_EQ(codeOf([&] { FileInfo::toRaw(c.info); }), c.code) << c.label;
    }
    EXPECT_EQ(codeOf([&] { FileInfo::size(at("fifo"), ""); }), 20009);
    EXPECT_EQ(codeOf([&] { FileInfo::size(dir.path().string(), ""); }), 20009);
    // With content given, size answers from it and does not object to the FIFO, unlike toRaw in
    // the table above.
    EXPECT_EQ(codeOf([&] { FileInfo::size(at("fifo"), "abc"); }), 0);
}

// A document's base64 text is taken whole or not at all, from content or from a file: every well-formed text, its
// padding included, gives its bytes, whatever its length; unpadded text as before. Padding anywhere but at the end of
// a last group, and anything else that is no base64, is 20022, however far into the text it comes.
TEST(FileInfo, Base64TextIsTakenWholeOrRefused) {
    TempDir dir;
    // Opens and drains the document in one step, so an error counts whether the opening or the
    // reading raises it.
    const auto read = [&](const std::string& text, bool fromFile) {
        FileInfo info(fromFile ? "" : text, "", "base64");
        if (fromFile) {
            info.path = (dir.path() / "doc.b64").string();
            writeFile(info.path, text);
        }
        return readAll(*FileInfo::toRaw(info));
    };
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "content");
        for (const auto& row : korvo::plugin::testsupport::wellFormedBase64()) {
            std::string got;
            // The bytes are handed out through `got` because codeOf returns only the code; after
            // an error `got` stays empty.
            EXPECT_EQ(codeOf([&] { got = read(row.text, fromFile); }), 0) << row.what;
            EXPECT_EQ(got, row.bytes) << row.what;
        }
        for (const auto& row : korvo::plugin::testsupport::malformedBase64()) {
            EXPECT_EQ(codeOf([&] { read(row.text, fromFile); }), 20022) << row.what;
        }
    }
}

TEST(FileInfo, Base64DecodeFailureIsLoggedAsWarning) {
    korvo::plugin::testsupport::LogCapture log;
    // Two whole groups and a lone "Y". The capture has to exist before this call to catch its
    // message.
    EXPECT_EQ(codeOf([] { FileInfo::toRaw(FileInfo("Zm9vYmFyY", "", "base64")); }), 20022);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().severity, boost::log::trivial::warning);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the decoder's own wording free.
    EXPECT_EQ(lines.front().text.rfind("FileInfo: toRaw: base64 decode error: ", 0), 0u) << lines.front().text;
}

TEST(FileInfo, MissingFileErrorNamesThePath) {
    TempDir dir;
    const auto missing = (dir.path() / "gone.txt").string();
    try {
        // The content is set on purpose: with it a missing path is 20009, without it 20006. The
        // path must be attached to the exception as well as appended to its text.
        FileInfo::toRaw(FileInfo("abc", missing));
        FAIL() << "no error";
    } catch (const ex::Exception& e) {
        ASSERT_NE(boost::get_error_info<ex::Path_>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<ex::Path_>(e), missing);
        EXPECT_EQ(e.composed(), "20009 Application 'Файл не найден': " + missing);
    }
}

// To the system a path ends at its first NUL: a path holding one would read the file its beginning names and name
// outputs after the whole text. It names no file, whatever the operation.
TEST(FileInfo, APathHoldingANulNamesNoFile) {
    TempDir dir;
    writeFile(dir.path() / "n3.tx", "the file before the NUL");
    // The length is given explicitly because a plain literal starting with NUL would add nothing.
    // The system would see only "n3.tx", which exists, so an unchecked path would open the wrong
    // file without an error.
    const std::string path = (dir.path() / "n3.tx").string() + std::string("\0t.txt", 6);
    const struct {
        const char* label;
        std::function<void()> operation;
    } cases[] = {
        {"tryPath", [&] { FileInfo::tryPath(path); }},
        {"size", [&] { FileInfo::size(path, ""); }},
        {"toRaw", [&] { FileInfo::toRaw(FileInfo("", path)); }},
        {"toRaw with content", [&] { FileInfo::toRaw(FileInfo("abc", path)); }},
        {"fromRaw", [&] { FileInfo::fromRaw(FileInfo("", path), boost::string_view("signature"), ".sig"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.operation();
            ADD_FAILURE() << "no error";
        } catch (const ex::Exception& e) {
            // Even tryPath throws here, though it returns a merely missing path unchanged. The
            // error carries the whole path, the part after the NUL included.
            EXPECT_EQ(e.code().value(), 20009);
            const auto* named = boost::get_error_info<ex::Path_>(e);
            EXPECT_EQ(named ? *named : std::string(), path);
        }
    }
    // The one entry is the file written above; a signature saved by fromRaw would be a second.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no output written";
}

// A document that is decoded as it is read: reading a large base64 file keeps the peak resident size flat, the
// bytes are those the text stands for, and the stream can be sought to its end and back to its start.
TEST(FileInfo, DecodedDocumentPassesInBoundedMemoryAndSeeks) {
    TempDir dir;
    const auto path = dir.path() / "large.b64";
    // A pattern of whole base64 groups, repeated: 48 MiB of bytes, 64 MiB of text.
    std::string pattern(3 * 65536, '\0');
    // Spreads the index over the byte values, so that bytes delivered from the wrong place are
    // likely to differ from the pattern.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    constexpr std::size_t repeats = 256;
    {
        // The pattern's 196608 bytes divide by three, so its text is 262144 characters without
        // padding, and 256 copies in a row are still one well-formed text. The scope frees the
        // text and closes the file before memory is measured.
        const std::string text = korvo::plugin::base64::encode(pattern);
        std::ofstream out(path.string(), std::ios::binary);
        for (std::size_t i = 0; i < repeats; ++i) {
            out << text;
        }
        ASSERT_TRUE(out.good());
    }
    // The peak covers the process's whole life, so without a reset earlier allocations would hide
    // the growth looked for here.
    if (!korvo::plugin::testsupport::resetPeakResident()) {
        GTEST_SKIP() << "no peak-memory reset here";
    }
    const long before = korvo::plugin::testsupport::residentKib();
    auto raw = FileInfo::toRaw(FileInfo("", path.string(), "base64"));
    std::uint64_t count = 0;
    std::size_t mismatches = 0;
    char block[65536];
    // A last short read sets failbit yet still delivers bytes, hence the second condition. The
    // loop ends when a read gives none.
    while (raw->read(block, sizeof block) || raw->gcount() > 0) {
        const auto got = static_cast<std::size_t>(raw->gcount());
        // The pattern is three blocks long, so a full block starts at 0, 65536 or 131072 in it and
        // never runs over its end.
        mismatches += pattern.compare(count % pattern.size(), got, block, got) != 0 ? 1 : 0;
        count += got;
    }
    const long peak = korvo::plugin::testsupport::peakResidentKib();
    EXPECT_EQ(count, pattern.size() * repeats);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_LT(peak - before, 16 * 1024) << "peak grew by " << (peak - before) << " KB";

    // The loop leaves failbit set, and seekg does nothing until it is cleared.
    raw->clear();
    EXPECT_EQ(static_cast<std::uint64_t>(raw->seekg(0, std::ios::end).tellg()), pattern.size() * repeats);
    raw->seekg(0);
    EXPECT_TRUE(raw->read(block, 16));
    EXPECT_EQ(std::string(block, 16), pattern.substr(0, 16));
}

// UTF-8 text turned into UCS-2LE as it is read gives what the whole text gives, characters cut by the blocks of
// the reading included, and text that is no UTF-8 fails as it does.
TEST(FileInfo, Ucs2leOfALongTextAsOfTheWholeText) {
    TempDir dir;
    std::string text;
    // Each unit is ten bytes, so a reading block whose size is no multiple of ten ends at changing
    // places, inside characters too.
    while (text.size() < 300000) {
        text += "a\xD1\x8F\xF0\x9F\x98\x80\xE2\x82\xAC";  // one, two, four and three bytes
    }
    using korvo::plugin::converter::utf8_to_ucs2le;
    const auto at = [&](const char* name) { return (dir.path() / name).string(); };
    writeFile(at("text"), text);
    writeFile(at("text.b64"), korvo::plugin::base64::encode(text));
    for (FileInfo info : {FileInfo("", at("text")), FileInfo("", at("text.b64"), "base64")}) {
        info.contentFormat = "ucs2le";
        EXPECT_EQ(readAll(*FileInfo::toRaw(info)), utf8_to_ucs2le(text)) << info.path;
    }
    std::string broken = text;
    // 0xFF occurs nowhere in UTF-8. Offset 200000 is a multiple of ten, so it replaces an "a", far
    // enough in to check that toRaw finds the fault before anything is read.
    broken[200000] = '\xFF';
    writeFile(at("broken"), broken);
    FileInfo info("", at("broken"));
    info.contentFormat = "ucs2le";
    EXPECT_EQ(codeOf([&] { FileInfo::toRaw(info); }), codeOf([&] { utf8_to_ucs2le(broken); }));
    EXPECT_EQ(codeOf([&] { FileInfo::toRaw(info); }), 20010);
}

// A limited read never gives more than its limit, also from a file that grew after it was measured; a bounded read
// takes no more than the limit and one byte.
TEST(FileInfo, LimitedReadsStopAtTheirLimit) {
    TempDir dir;
    const auto path = dir.path() / "doc.bin";
    writeFile(path, std::string(1000, 'd'));
    const FileInfo info("", path.string());
    // The limit is inclusive: 1000 bytes pass at 1000 and are refused at 999.
    EXPECT_EQ(readAll(*FileInfo::toRaw(info, 1000)).size(), 1000u);
    EXPECT_EQ(codeOf([&] { readAll(*FileInfo::toRaw(info, 999)); }), 20021);
    EXPECT_EQ(codeOf([&] { FileInfo::toRaw(info, 999)->seekg(0, std::ios::end); }), 20021);

    auto opened = FileInfo::toRaw(info, 1000);
    // The temporary stream closes at the end of the statement, so the 1001st byte is in the file
    // before the opened document is read.
    std::ofstream(path.string(), std::ios::binary | std::ios::app) << 'x';
    EXPECT_EQ(codeOf([&] { readAll(*opened); }), 20021);

    // The file now has 1001 bytes. Over the limit, readAtMost gives an empty optional instead of
    // raising 20021. The limit counts decoded bytes: "Zm9vYmFy" has eight characters but passes at
    // 6 and fails at 5.
    EXPECT_EQ(FileInfo::readAtMost(info, 1001).value_or("none").size(), 1001u);
    EXPECT_FALSE(FileInfo::readAtMost(info, 1000));
    EXPECT_EQ(FileInfo::readAtMost(FileInfo("Zm9vYmFy", "", "base64"), 6).value_or("none"), "foobar");
    EXPECT_FALSE(FileInfo::readAtMost(FileInfo("Zm9vYmFy", "", "base64"), 5));
}

TEST(FileInfo, OrdersByIdContentPath) {
    const FileInfo a("c1", "p1", "", "1", "first");
    const FileInfo sameButName("c1", "p1", "base64", "1", "second");
    // Neither is less than the other, so a set takes them for one document and keeps the first
    // inserted: encoding and name do not count.
    EXPECT_FALSE(a < sameButName);
    EXPECT_FALSE(sameButName < a);
    // In this and the next line a later key points the other way, which proves that id is compared
    // before content and content before path.
    EXPECT_TRUE(FileInfo("z", "z", "", "1") < FileInfo("a", "a", "", "2"));
    EXPECT_TRUE(FileInfo("a", "z", "", "1") < FileInfo("b", "a", "", "1"));
    EXPECT_TRUE(FileInfo("a", "a", "", "1") < FileInfo("a", "b", "", "1"));
    std::set<FileInfo> files = {a, sameButName};
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->name, "first");
}

TEST(FileInfo, SetValueDescribesPathAndName) {
    struct Case {
        FileInfo info;
        std::string description;
        std::string composed;
    };
    // The description starts with a space, which gives two after the colon in the composed text.
    // Quotes and backslashes are escaped, content is never shown, and an empty description adds no
    // colon.
    const std::vector<Case> cases = {
        {FileInfo(), "", "20009 Application 'Файл не найден'"},
        {FileInfo("", "/tmp/a\"b\\c.txt"), R"( path: "/tmp/a\"b\\c.txt")",
         R"(20009 Application 'Файл не найден':  path: "/tmp/a\"b\\c.txt")"},
        {FileInfo("", "/p/x", "", "", "имя"), R"( path: "/p/x" name: "имя")",
         R"(20009 Application 'Файл не найден':  path: "/p/x" name: "имя")"},
        {FileInfo("data", "", "", "", "n"), R"( name: "n")", R"(20009 Application 'Файл не найден':  name: "n")"},
    };
    for (const auto& c : cases) {
        ex::ApplicationException e(ex::ApplicationErrors::fileNotFound);
        // One call must fill the record and the exception alike; both are checked below.
        ex::setValue(e, c.info);
        EXPECT_EQ(ex::record::read().fileInfo, c.description);
        EXPECT_EQ(e.composed(), c.composed);
        EXPECT_EQ(std::string(ex::LastError().what()), c.composed);
    }
}

TEST(FileInfo, InfoContextPrintsDocumentOrItsDescription) {
    ex::ApplicationException e(ex::ApplicationErrors::generalError);
    e << ex::Info_(FileInfo("aGVsbG8gd29ybGQ=", "", "base64"));
    EXPECT_NE(boost::diagnostic_information(e).find("] = hello world"), std::string::npos);

    ex::ApplicationException unreadable(ex::ApplicationErrors::generalError);
    unreadable << ex::Info_(FileInfo("", "/nonexistent/doc.xml", "", "", "doc"));
    std::string text;
    // Printing tries to read the document, and this one cannot be opened. That failure must stay
    // inside, leaving the description in place of the bytes.
    EXPECT_NO_THROW(text = boost::diagnostic_information(unreadable));
    EXPECT_NE(text.find(R"( path: "/nonexistent/doc.xml" name: "doc")"), std::string::npos) << text;
}

TEST(FileInfoJson, WritesEveryKeyInOrder) {
    namespace json = korvo::plugin::json_dto;
    // Whole texts are compared, so the order of keys counts, and empty fields are written too.
    // FileInfoEx puts its hash before contentFormat.
    EXPECT_EQ(json::to_json(FileInfo()),
              R"({"id":"","name":"","path":"","content":"","contentEncoding":"","contentFormat":""})");
    EXPECT_EQ(json::to_json(FileInfoEx()),
              R"({"id":"","name":"","path":"","content":"","contentEncoding":"","hash":{"algorithm":"","value":""},)"
              R"("contentFormat":""})");
    FileInfoEx full(FileInfo("c", "p", "base64", "i", "n"));
    full.contentFormat = "ucs2le";
    full.hash = {"md5", "00ff"};
    EXPECT_EQ(json::to_json(full), R"({"id":"i","name":"n","path":"p","content":"c","contentEncoding":"base64","hash":)"
                                   R"({"algorithm":"md5","value":"00ff"},"contentFormat":"ucs2le"})");
    const auto back = json::from_json<FileInfoEx>(json::to_json(full));
    EXPECT_EQ(json::to_json(back), json::to_json(full));
}

TEST(FileInfoJson, ReadsOptionalStringKeys) {
    namespace json = korvo::plugin::json_dto;
    // Absent keys stay empty and an unknown key is passed over, whatever its type.
    const auto onlyName = json::from_json<FileInfo>(R"({"name":"x","other":5})");
    EXPECT_EQ(onlyName.name, "x");
    EXPECT_EQ(json::to_json(onlyName),
              R"({"id":"","name":"x","path":"","content":"","contentEncoding":"","contentFormat":""})");
    const auto hashOnly = json::from_json<FileInfoEx>(R"({"hash":{"value":"ab"}})");
    EXPECT_EQ(hashOnly.hash.value, "ab");
    EXPECT_EQ(hashOnly.hash.algorithm, "");

    struct Case {
        const char* text;
        std::string error;
    };
    // A key may be absent but not null or of another type. An error inside the hash is prefixed
    // with the outer field, so the message spells out the way to the bad value.
    const std::vector<Case> cases = {
        {R"({"hash":null})", "error reading field \"hash\": non nullable field is null"},
        {R"({"hash":{"value":1}})",
         "error reading field \"hash\": error reading field \"value\": value is not std::string"},
        {R"({"path":5})", "error reading field \"path\": value is not std::string"},
    };
    for (const auto& c : cases) {
        try {
            json::from_json<FileInfoEx>(c.text);
            ADD_FAILURE() << c.text;
        } catch (const json::ex_t& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    EXPECT_THROW(json::from_json<FileInfo>(R"({"id":"a",})"), json::ex_t);
    try {
        json::from_json<FileInfo>("{");
    } catch (const json::ex_t& e) {
        EXPECT_EQ(std::string(e.what()).rfind("JSON parse error: '", 0), 0u) << e.what();
    }
}

}  // namespace
