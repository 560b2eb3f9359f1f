/*
 * Starts programs, opens files with the desktop, and answers questions about sockets, files and
 * limits through POSIX calls. Where the systems differ, it asks the functions of the internal
 * namespace. The installed opener is shared state, read and replaced under openerMutex.
 */
#include "platform_internal.h"
#include "process/client_goodbye.h"
#include "shared/platform.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

namespace korvo::plugin::platform {
namespace {

std::mutex openerMutex;
// Callers must hold openerMutex while they use the reference.
DesktopOpener& installedOpener() {
    static DesktopOpener opener;
    return opener;
}

FileIdentity identityOf(const struct stat& info) {
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified = internal::modifiedTime(info);
    identity.changed = internal::changedTime(info);
    identity.regular = S_ISREG(info.st_mode);
    return identity;
}

// A signal can interrupt the wait, so it is repeated; without it the ended child would stay a
// zombie.
void reap(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Returns 0 once the program has started, otherwise an error number. The child's exit status is
// dropped, even when the call waits for it.
int runProgram(const std::vector<std::string>& arguments, bool wait) {
    if (arguments.empty()) {
        return EINVAL;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The pointers borrow the strings of arguments, which outlive the spawn call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv.front(), nullptr, nullptr, argv.data(), internal::environment());
    if (spawned != 0) {
        return spawned;
    }
    if (wait) {
        reap(child);
    } else {
        std::thread(reap, child).detach();
    }
    return 0;
}

bool openWithDesktop(const std::string& path) {
    DesktopOpener opener;
    {
        std::lock_guard<std::mutex> lock(openerMutex);
        // Copied so that the opener runs without the lock; one that calls setDesktopOpener would
        // otherwise deadlock.
        opener = installedOpener();
    }
    if (opener) {
        return opener(path);
    }
    // An absolute path is never taken for an option of the opener.
    return runProgram({internal::desktopOpenerProgram(), boost::filesystem::absolute(path).string()}, false) == 0;
}

// Hands back the previous opener so the caller can restore it; an empty one brings back the
// desktop's program.
DesktopOpener setDesktopOpener(DesktopOpener opener) {
    std::lock_guard<std::mutex> lock(openerMutex);
    return std::exchange(installedOpener(), std::move(opener));
}

// Leaves the bytes in the socket for the next read and never blocks. Nothing pending, a closed
// peer and an error all give 0.
std::size_t peekPending(int socket, unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::recv(socket, buffer, size, MSG_PEEK | MSG_DONTWAIT);
        if (count >= 0 || errno != EINTR) {
            return count > 0 ? static_cast<std::size_t>(count) : 0;
        }
    }
}

bool clientGone(int socket) {
    return peerClosed(socket) || process::saidGoodbye(socket);
}

// Returns the soft limit in force afterwards, or 0 if it cannot be read. With a soft limit of 1024
// and a single ceiling of 4096 it sets and returns 4096.
std::uint64_t raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    for (const rlim_t ceiling : internal::openFileCeilings(limit.rlim_max)) {
        // Ceilings come best first, so one that is no higher than the present limit ends the
        // search; the limit is never lowered.
        if (limit.rlim_cur == RLIM_INFINITY || ceiling <= limit.rlim_cur) {
            break;
        }
        const rlimit raised{ceiling, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            return ceiling;
        }
    }
    return limit.rlim_cur;
}

// Both ends must be of one IP family, since the lookup compares them as such; other sockets, such
// as Unix ones, give nullopt.
std::optional<uid_t> localPeerOwner(int socket) {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 ||
        local.ss_family != remote.ss_family || (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
        return std::nullopt;
    }
    // The peer's socket sees the two ends the other way round.
    return internal::tcpSocketOwner(remote, local);
}

std::optional<FileIdentity> fileIdentity(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return identityOf(info);
}

// Follows symbolic links, so the identity is that of the target.
std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return identityOf(info);
}

// Does not follow a link in the last part of the name: a symbolic link gives its own identity,
// with regular false.
std::optional<FileIdentity> fileIdentityAt(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return identityOf(info);
}

}  // namespace korvo::plugin::platform
