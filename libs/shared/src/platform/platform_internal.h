#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

// The few facts the POSIX part of the platform unit takes from the file of each OS.
namespace korvo::plugin::platform::internal {

// The program that hands a file to the desktop's default application.
const char* desktopOpenerProgram();

// The environment of the process, as the OS exposes it to libraries.
char** environment();

// The owner of this machine's TCP socket whose local end is `local` and remote end `remote`, two addresses of one
// family (AF_INET or AF_INET6); nullopt when none is found or no process holds it.
std::optional<uid_t> tcpSocketOwner(const sockaddr_storage& local, const sockaddr_storage& remote);

// The soft limits of open files to try, best first, for a process whose hard limit is `hard` (macOS: an unlimited
// hard limit still leaves the kernel's cap per process).
std::vector<rlim_t> openFileCeilings(rlim_t hard);

// The times of a file's last change of content and of status in nanoseconds since the epoch (the fields that hold them
// are named differently on each OS).
std::int64_t modifiedTime(const struct stat& info);
std::int64_t changedTime(const struct stat& info);

}  // namespace korvo::plugin::platform::internal
