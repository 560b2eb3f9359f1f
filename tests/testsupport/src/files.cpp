#include "testsupport/files.h"

#include <boost/filesystem/operations.hpp>

#include <capi_standin/control.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace korvo::plugin::testsupport {

namespace fs = boost::filesystem;

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the function returns.
    std::ofstream(file.string(), std::ios::binary) << content;
}

// Afterwards size, modification time and inode are as before, so only the content can show the
// change. A failed ASSERT leaves just this function; the caller goes on.
void rewriteKeepingTime(const fs::path& file, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_EQ(static_cast<std::size_t>(before.st_size), bytes.size());
    writeFile(file, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

void writeCapiFaults(const fs::path& capiRoot, const std::string& rules) {
    const fs::path faults = capiRoot / "faults";
    const fs::path staged = capiRoot / "faults.new";
    writeFile(staged, rules);
    // The rename replaces the old rules in one step, so a reader finds either the old file or the
    // complete new one.
    fs::rename(staged, faults);
    // The stand-in looks at the file at most this often: a call that begins this long after the write finds a look
    // made since, or makes one.
    std::this_thread::sleep_for(std::chrono::milliseconds(CAPI_STANDIN_FAULTS_LOOK_MS));
}

// A final line end adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

namespace {

template <class Char>
std::basic_string<Char> repeated(std::basic_string_view<Char> piece, std::size_t times) {
    std::basic_string<Char> text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

}  // namespace

std::string repeat(std::string_view piece, std::size_t times) {
    return repeated(piece, times);
}

std::wstring repeat(std::wstring_view piece, std::size_t times) {
    return repeated(piece, times);
}

std::string pluginFileName(const std::string& name) {
    return "lib" + name + KORVO_PLUGIN_SUFFIX;
}

}  // namespace korvo::plugin::testsupport
