// The document file as the signing dialog keeps it once it has read it: later reads give the bytes read then or fail
// with 20022, whether the file was rewritten in place (its time set back), appended to, renamed over, reached through
// a link that was moved, or changed while it is read; an unchanged file reads whole, across its blocks, with seeks.
#include "shared/kept_document.h"
#include "process/exception.h"
#include "shared/file_info.h"
#include "testsupport/error_code.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;
using testsupport::codeOf;
using testsupport::rewriteKeepingTime;

constexpr int changed = 20022;

std::string readAll(std::istream& in) {
    std::string all;
    std::vector<char> block(65536);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        all.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    return all;
}

// What the attached message value of a 20022 says.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const exception::Exception& e) {
        const std::string* text = boost::get_error_info<exception::Message_>(e);
        return text != nullptr ? *text : std::string();
    }
    return {};
}

class KeptDocumentTest : public ::testing::Test {
protected:
    const std::string shown = "Pay 1 RUB to Ivanov\n";
    const std::string other = "Pay 9 RUB to Petrov\n";
    testsupport::TempDir dir_;
};

TEST_F(KeptDocumentTest, AChangeSinceTheReadingFailsWith20022) {
    const struct {
        const char* name;
        // Makes the change; the document was kept from `path`.
        std::function<void(const fs::path& path, const fs::path& folder, const std::string& bytes)> change;
        bool contentChanged;
    } cases[] = {
        {"unchanged", [](const fs::path&, const fs::path&, const std::string&) {}, false},
        {"rewritten in place, its time set back",
         [](const fs::path& path, const fs::path&, const std::string& bytes) { rewriteKeepingTime(path, bytes); },
         true},
        {"appended to",
         [](const fs::path& path, const fs::path&, const std::string& bytes) {
             std::ofstream(path.string(), std::ios::binary | std::ios::app) << bytes;
         },
         true},
        {"renamed over",
         [](const fs::path& path, const fs::path& folder, const std::string& bytes) {
             testsupport::writeFile(folder / "incoming.tmp", bytes);
             fs::rename(folder / "incoming.tmp", path);
         },
         false},
        {"its link moved to another file",
         [](const fs::path& path, const fs::path& folder, const std::string& bytes) {
             testsupport::writeFile(folder / "b.txt", bytes);
             fs::create_symlink(folder / "b.txt", folder / "moved");
             fs::rename(folder / "moved", path);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_.path() / c.name;
        fs::create_directories(folder);
        fs::path path = folder / "order.txt";
        if (std::string(c.name) == "its link moved to another file") {
            testsupport::writeFile(folder / "a.txt", shown);
            fs::create_symlink(folder / "a.txt", path);
        } else {
            testsupport::writeFile(path, shown);
        }
        const FileInfo record("", path.string());
        const auto kept = KeptDocument::keep(record);
        ASSERT_EQ(kept->size(), shown.size());
        c.change(path, folder, other);

        const bool unchanged = std::string(c.name) == "unchanged";
        EXPECT_EQ(codeOf([&] { kept->check(); }), unchanged ? 0 : changed);
        if (!unchanged) {
            EXPECT_NE(messageOf([&] { kept->check(); }).find("the document changed after it was shown"),
                      std::string::npos);
        }
        // What is read is what was kept, or nothing: never the other bytes.
        std::string read;
        const int code = codeOf([&] { read = readAll(*FileInfo::toRaw(record, *kept)); });
        EXPECT_EQ(code, c.contentChanged ? changed : 0);
        EXPECT_EQ(read, c.contentChanged ? std::string() : shown);
    }
}

TEST_F(KeptDocumentTest, ALargeDocumentReadsWholeAcrossItsBlocksAndFailsWhereItChanged) {
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * 1024 * 1024 + 4321; ++i) {
        bytes += "line " + std::to_string(i) + "\n";
    }
    const fs::path path = dir_.path() / "large.txt";
    testsupport::writeFile(path, bytes);
    const FileInfo record("", path.string());
    const auto kept = KeptDocument::keep(record);

    // Read whole, and as signers read it: the length from the end, then back, then a part from the middle.
    const auto in = FileInfo::toRaw(record, *kept);
    EXPECT_EQ(readAll(*in), bytes);
    in->clear();
    in->seekg(0, std::ios::end);
    EXPECT_EQ(static_cast<std::size_t>(in->tellg()), bytes.size());
    in->seekg(2 * 1024 * 1024 - 3);
    std::string middle(10, '\0');
    in->read(&middle[0], 10);
    EXPECT_EQ(middle, bytes.substr(2 * 1024 * 1024 - 3, 10));

    // A byte of the third block changes while a reader is in the first one: the reader gets no byte of it.
    const auto reader = FileInfo::toRaw(record, *kept);
    std::string first(1024, '\0');
    reader->read(&first[0], 1024);
    ASSERT_EQ(first, bytes.substr(0, 1024));
    std::string changedBytes = bytes;
    changedBytes[2 * 1024 * 1024 + 100] ^= 1;
    rewriteKeepingTime(path, changedBytes);
    std::string rest;
    EXPECT_EQ(codeOf([&] { rest = readAll(*reader); }), changed);
    EXPECT_EQ(codeOf([&] { kept->check(); }), changed);
}

TEST_F(KeptDocumentTest, TheRecordsEncodingStillApplies) {
    const fs::path path = dir_.path() / "encoded.txt";
    testsupport::writeFile(path, "UGF5IDEgUlVCIHRvIEl2YW5vdgo=");
    FileInfo record("", path.string(), "base64");
    const auto kept = KeptDocument::keep(record);
    EXPECT_EQ(readAll(*FileInfo::toRaw(record, *kept)), shown);
    EXPECT_EQ(readAll(*FileInfo::toRaw(record, *kept, shown.size())), shown);
    EXPECT_EQ(codeOf([&] { readAll(*FileInfo::toRaw(record, *kept, shown.size() - 1)); }), 20021);
}

TEST_F(KeptDocumentTest, OnlyARegularFileIsKept) {
    const fs::path fifo = dir_.path() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(codeOf([&] { KeptDocument::keep(FileInfo("", fifo.string())); }), 20009);
    EXPECT_EQ(codeOf([&] { KeptDocument::keep(FileInfo("", (dir_.path() / "missing.txt").string())); }), 20009);
    EXPECT_EQ(codeOf([&] { KeptDocument::keep(FileInfo("", dir_.path().string())); }), 20009);
}

}  // namespace
}  // namespace korvo::plugin
