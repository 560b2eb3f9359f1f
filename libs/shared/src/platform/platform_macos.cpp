#include "platform_internal.h"
#include "shared/platform.h"

#include <QTextCodec>

#include <crt_externs.h>
#include <libproc.h>
#include <netinet/in.h>
#include <sys/proc_info.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace korvo::plugin::platform {
namespace {

// Whether a socket's end (ports in network order, as the kernel keeps them) is that address.
bool sameEnd(const in_sockinfo& socket, bool local, const sockaddr_storage& address) {
    const int port = local ? socket.insi_lport : socket.insi_fport;
    // The two address fields are unions of two different unnamed types.
    const in4in6_addr& end4 = local ? socket.insi_laddr.ina_46 : socket.insi_faddr.ina_46;
    const in6_addr& end6 = local ? socket.insi_laddr.ina_6 : socket.insi_faddr.ina_6;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (socket.insi_vflag & INI_IPV4) != 0 && static_cast<in_port_t>(port) == v4.sin_port &&
               end4.i46a_addr4.s_addr == v4.sin_addr.s_addr;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return (socket.insi_vflag & INI_IPV6) != 0 && static_cast<in_port_t>(port) == v6.sin6_port &&
           std::memcmp(&end6, &v6.sin6_addr, sizeof v6.sin6_addr) == 0;
}

// The owner of the TCP socket with those ends among the descriptors of one process; nullopt when it has none.
std::optional<uid_t> ownerIn(pid_t process, const sockaddr_storage& local, const sockaddr_storage& remote) {
    const int bytes = ::proc_pidinfo(process, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (bytes <= 0) {
        return std::nullopt;
    }
    std::vector<proc_fdinfo> descriptors(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo) + 16);
    const int filled = ::proc_pidinfo(process, PROC_PIDLISTFDS, 0, descriptors.data(),
                                      static_cast<int>(descriptors.size() * sizeof(proc_fdinfo)));
    for (int i = 0; filled > 0 && i < filled / static_cast<int>(sizeof(proc_fdinfo)); ++i) {
        if (descriptors[i].proc_fdtype != PROX_FDTYPE_SOCKET) {
            continue;
        }
        socket_fdinfo info{};
        if (::proc_pidfdinfo(process, descriptors[i].proc_fd, PROC_PIDFDSOCKETINFO, &info,
                             static_cast<int>(sizeof info)) != static_cast<int>(sizeof info) ||
            info.psi.soi_kind != SOCKINFO_TCP) {
            continue;
        }
        const in_sockinfo& ends = info.psi.soi_proto.pri_tcp.tcpsi_ini;
        if (sameEnd(ends, true, local) && sameEnd(ends, false, remote)) {
            // The socket's own owner, its creator's account, as fstat gives it.
            return info.psi.soi_stat.vst_uid;
        }
    }
    return std::nullopt;
}

}  // namespace

const std::string& moduleFilter() {
    static const std::string filter = "lib*.dylib";
    return filter;
}

const std::string& libraryExtension() {
    static const std::string extension = ".dylib";
    return extension;
}

extern const wchar_t cryptoProLibraryName[] = L"libcapi20.dylib";

namespace internal {

const char* desktopOpenerProgram() {
    return "/usr/bin/open";
}

char** environment() {
    return *_NSGetEnviron();
}

// macOS has no socket table that names owners; the process table does, for the processes this account may inspect,
// so a socket of another account's process is not found.
std::optional<uid_t> tcpSocketOwner(const sockaddr_storage& local, const sockaddr_storage& remote) {
    const int count = ::proc_listallpids(nullptr, 0);
    if (count <= 0) {
        return std::nullopt;
    }
    std::vector<pid_t> processes(static_cast<std::size_t>(count) + 64);
    const int listed = ::proc_listallpids(processes.data(), static_cast<int>(processes.size() * sizeof(pid_t)));
    for (int i = 0; i < listed; ++i) {
        if (const std::optional<uid_t> owner = ownerIn(processes[i], local, remote)) {
            return owner;
        }
    }
    return std::nullopt;
}

// The hard limit is often unlimited, and a soft limit above the kernel's cap per process (kern.maxfilesperproc) is
// refused; older systems refuse one above OPEN_MAX too.
std::vector<rlim_t> openFileCeilings(rlim_t hard) {
    std::vector<rlim_t> ceilings;
    int perProcess = 0;
    std::size_t size = sizeof perProcess;
    if (::sysctlbyname("kern.maxfilesperproc", &perProcess, &size, nullptr, 0) == 0 && perProcess > 0) {
        ceilings.push_back(std::min(hard, static_cast<rlim_t>(perProcess)));
    }
    ceilings.push_back(std::min(hard, static_cast<rlim_t>(OPEN_MAX)));
    return ceilings;
}

std::int64_t modifiedTime(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
}

std::int64_t changedTime(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_ctimespec.tv_sec) * 1000000000 + info.st_ctimespec.tv_nsec;
}

}  // namespace internal

// APFS and HFS+ compare names normalised on every volume; only a volume formatted case-sensitive tells cases apart. A
// volume that cannot say is taken as the usual one.
NameRule nameRule(int folder) {
    return {true, ::fpathconf(folder, _PC_CASE_SENSITIVE) != 1};
}

// The macOS kernel promotes large pages on its own; it takes no hint for it.
void adviseLargeBuffer(void*, std::size_t) {}

// macOS has no POLLRDHUP: a readable socket whose next read would give no byte has been shut down by its peer. Bytes
// the peer sent before its shutdown hide it until they are read.
bool peerClosed(int socket) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLIN;
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return true;
    }
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// File names are UTF-8 on macOS whatever the locale codec.
void setLocaleCodec(const char* name) {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(name));
}

// The menu bar and window server are always there for a logged-in user.
void prepareGuiPlatform() {}

}  // namespace korvo::plugin::platform
