// A file beside a document as the tests of signature files compare it before and after a request: its bytes,
// permission bits, identity (device, inode), modification time and kind; and the user's own earlier file.
#pragma once

#include "shared/platform.h"

#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace korvo::plugin::outputs_test {

// The user's own signature file beside a document: its own bytes, last changed long ago.
inline const std::string usersFile(4600, 'u');
constexpr std::int64_t usersTime = 1577880000LL * 1000000000LL;  // 2020-01-01 12:00 UTC

struct Snapshot {
    std::string bytes;
    mode_t mode = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified = 0;
    bool link = false;
};

// None when nothing stands at the path; a link is taken as itself, not followed.
inline std::optional<Snapshot> snapshot(const boost::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        return std::nullopt;
    }
    Snapshot shot;
    shot.mode = info.st_mode & 07777;
    shot.device = static_cast<std::uint64_t>(info.st_dev);
    shot.inode = static_cast<std::uint64_t>(info.st_ino);
    shot.link = S_ISLNK(info.st_mode);
    if (S_ISREG(info.st_mode)) {
        shot.bytes = testsupport::readFile(file);
        shot.modified = platform::fileIdentity(file.string())->modified;
    }
    return shot;
}

inline void writeUsersFile(const boost::filesystem::path& file, mode_t mode) {
    testsupport::writeFile(file, usersFile);
    ::chmod(file.c_str(), mode);
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(usersTime / 1000000000), 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// The file is the one the snapshot took: its bytes, bits, time and kind, and the same file (device and inode) unless
// a copy had to stand for it.
inline void expectSame(const boost::filesystem::path& file, const Snapshot& before, bool sameInode) {
    const auto now = snapshot(file);
    ASSERT_TRUE(now) << file;
    EXPECT_EQ(now->bytes.size(), before.bytes.size()) << file;
    EXPECT_TRUE(now->bytes == before.bytes) << file;
    EXPECT_EQ(now->mode, before.mode) << file;
    EXPECT_EQ(now->modified, before.modified) << file;
    EXPECT_EQ(now->link, before.link) << file;
    if (sameInode) {
        EXPECT_EQ(now->device, before.device) << file;
        EXPECT_EQ(now->inode, before.inode) << file;
    }
}

}  // namespace korvo::plugin::outputs_test
