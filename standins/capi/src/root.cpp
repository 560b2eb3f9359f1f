/*
 * Gives access to the state folder on disk through open directory descriptors, with locking and
 * one stored secret. Root finds the path from the environment, caches it and opens or makes the
 * folder as a Dir; from there each step takes a single plain name relative to a descriptor.
 * RootLock counts nested holds per thread, so one file lock covers them all.
 */
#include "root.h"

#include "failure.h"
#include "openssl_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace capi_standin {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void ioFailure(const std::string& what, const std::string& name) {
    fail(NTE_FAIL, what + " " + name + ": " + std::strerror(errno));
}

// A slash or `..` would let openat leave the folder of the descriptor, so only a single component
// passes.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void checkName(const std::string& name) {
    if (!plainName(name)) {
        fail(NTE_FAIL, "bad file name");
    }
}

int makeFolders(const std::string& path) {
    // Each missing component is made 0700; existing ones (the root may sit under a linked folder) are kept.
    std::string partial;
    std::size_t at = 0;
    while (at != std::string::npos) {
        // For `/a/b` the search from position 1 yields `/a`, then `/a/b`, when no further slash is
        // found and the loop ends.
        const std::size_t next = path.find('/', at + 1);
        partial = path.substr(0, next);
        at = next;
        if (partial.empty()) {
            continue;
        }
        // The umask can take bits from the mkdir mode, so chmod sets it again, but only on folders
        // made here.
        if (::mkdir(partial.c_str(), 0700) == 0) {
            ::chmod(partial.c_str(), 0700);
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

thread_local int lockDepth = 0;
thread_local bool lockExclusive = false;

}  // namespace

Dir::~Dir() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::optional<Dir> Dir::sub(const std::string& name, bool create) const {
    checkName(name);
    int fd = ::openat(fd_, name.c_str(), kDirFlags);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means the folder was made elsewhere since the first open, so it is used; the
        // second open still refuses a link or a file.
        if (::mkdirat(fd_, name.c_str(), 0700) != 0 && errno != EEXIST) {
            ioFailure("cannot make folder", name);
        }
        fd = ::openat(fd_, name.c_str(), kDirFlags);
        if (fd >= 0) {
            ::fchmod(fd, 0700);
        }
    }
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        ioFailure("cannot open folder", name);
    }
    return Dir(fd);
}

std::optional<Bytes> Dir::read(const std::string& name) const {
    checkName(name);
    // O_NONBLOCK keeps the open from waiting on a named pipe; the fstat check below then refuses
    // anything but a regular file.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        ioFailure("cannot open", name);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        fail(NTE_FAIL, "not a regular file: " + name);
    }
    Bytes content;
    // The size is only a hint for the allocation; the loop reads until end of file, even if the
    // file grows meanwhile.
    content.reserve(static_cast<std::size_t>(status.st_size));
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            ioFailure("cannot read", name);
        }
        if (got == 0) {
            break;
        }
        content.insert(content.end(), buffer, buffer + got);
    }
    ::close(fd);
    return content;
}

void Dir::write(const std::string& name, const void* data, std::size_t length) const {
    checkName(name);
    const std::string temporary = ".tmp-" + randomHex(8);
    const int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ioFailure("cannot create", name);
    }
    ::fchmod(fd, 0600);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < length) {
        const ssize_t wrote = ::write(fd, bytes + done, length - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as a failure, since retrying it could loop forever.
        ok = wrote > 0;
        done += ok ? static_cast<std::size_t>(wrote) : 0;
    }
    // The data is synced before the rename, so after a crash the name does not stand for a file
    // whose bytes never reached the disk.
    ok = ok && ::fdatasync(fd) == 0;
    const int savedErrno = errno;
    // close comes first in the condition so that it runs even after a failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
        const int reason = ok ? errno : savedErrno;
        ::unlinkat(fd_, temporary.c_str(), 0);
        errno = reason;
        ioFailure("cannot write", name);
    }
}

bool Dir::remove(const std::string& name) const {
    checkName(name);
    if (::unlinkat(fd_, name.c_str(), 0) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    ioFailure("cannot remove", name);
}

std::vector<std::string> Dir::list() const {
    std::vector<std::string> names;
    // A new descriptor is opened because closedir closes the one it was given, and `fd_` must stay
    // open.
    const int fd = ::openat(fd_, ".", kDirFlags);
    DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (folder == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        ioFailure("cannot list", ".");
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (!plainName(name)) {
            continue;
        }
        struct stat status {};
        if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
            names.push_back(name);
        }
    }
    ::closedir(folder);
    return names;
}

void Dir::removeTree(const std::string& name) const {
    if (auto folder = sub(name, false)) {
        // The names are collected before anything is removed, and the entries go first because
        // AT_REMOVEDIR takes only an empty folder.
        for (const std::string& entry : folder->list()) {
            struct stat status {};
            if (::fstatat(folder->fd(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
                folder->removeTree(entry);
            } else {
                folder->remove(entry);
            }
        }
        if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            ioFailure("cannot remove folder", name);
        }
    }
}

int Dir::rename(const std::string& name, const Dir& target, const std::string& newName) const {
    checkName(name);
    checkName(newName);
    return ::renameat(fd_, name.c_str(), target.fd(), newName.c_str()) == 0 ? 0 : errno;
}

RootLock::RootLock(const Dir& root, bool exclusive) {
    // A nested hold only raises the count and keeps `fd_` at -1. The refused upgrade fails before
    // the count changes, as no destructor runs for an object whose constructor threw.
    if (lockDepth > 0) {
        if (exclusive && !lockExclusive) {
            fail(NTE_FAIL, "lock upgrade");
        }
        ++lockDepth;
        return;
    }
    fd_ = ::openat(root.fd(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        ioFailure("cannot open", "lock");
    }
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            ioFailure("cannot lock", "lock");
        }
    }
    lockDepth = 1;
    lockExclusive = exclusive;
}

RootLock::~RootLock() {
    // The outermost lock owns the descriptor, so inner ones must be destroyed first and on the
    // same thread; closing it releases the flock.
    if (--lockDepth == 0) {
        ::close(fd_);
        lockExclusive = false;
    }
}

Root& Root::instance() {
    static Root root;
    return root;
}

void Root::reload() {
    std::lock_guard<std::mutex> lock(mutex_);
    path_.reset();
}

std::string Root::path() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A variable set to an empty string counts as unset. When none is usable the failure leaves
    // `path_` empty, so the next call looks again.
    if (!path_) {
        const char* explicitRoot = std::getenv("CAPI_STANDIN_ROOT");
        const char* data = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        if (explicitRoot != nullptr && *explicitRoot != '\0') {
            path_ = explicitRoot;
        } else if (data != nullptr && *data != '\0') {
            path_ = std::string(data) + "/capi-standin";
        } else if (home != nullptr && *home != '\0') {
            path_ = std::string(home) + "/.local/share/capi-standin";
        } else {
            fail(NTE_FAIL, "no state root: neither CAPI_STANDIN_ROOT nor HOME is set");
        }
    }
    return *path_;
}

Dir Root::open() {
    const std::string folder = path();
    // O_NOFOLLOW is absent here, unlike in kDirFlags: the root itself may be a link.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = makeFolders(folder);
    }
    if (fd < 0) {
        ioFailure("cannot open the state root", folder);
    }
    return Dir(fd);
}

int Root::openExisting() {
    return ::open(path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string Root::secretPassword(const Dir& root, bool create) {
    auto secret = root.read("secret");
    // Only a missing secret is made. One of the wrong length fails even with `create`, since a new
    // one would not open the key files already protected with the old password.
    if (!secret && create) {
        Bytes fresh(32);
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
            fail(NTE_FAIL, "no random bytes");
        }
        root.write("secret", fresh);
        secret = std::move(fresh);
    }
    if (!secret || secret->size() != 32) {
        fail(NTE_FAIL, "the root's secret is missing or damaged");
    }
    std::string password = hexLower(*secret);
    // OPENSSL_cleanse is used because the compiler may drop a memset on memory about to be freed.
    OPENSSL_cleanse(secret->data(), secret->size());
    return password;
}

}  // namespace capi_standin
