#include "platform_internal.h"
#include "shared/file_io.h"
#include "shared/platform.h"

#include <QTextCodec>

#include <linux/fs.h>
#include <linux/inet_diag.h>
#include <linux/magic.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/vfs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern "C" char** environ;

namespace korvo::plugin::platform {
namespace {

// One end of a TCP connection as the kernel keeps it: the address's 32-bit words and the port, in network order.
struct TcpEnd {
    std::uint32_t words[4] = {};
    int count = 0;  // 1 for IPv4, 4 for IPv6
    std::uint16_t port = 0;
};

TcpEnd tcpEnd(const sockaddr_storage& address) {
    TcpEnd end;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        end.words[0] = v4.sin_addr.s_addr;
        end.count = 1;
        end.port = v4.sin_port;
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(end.words, &v6.sin6_addr, sizeof end.words);
        end.count = 4;
        end.port = v6.sin6_port;
    }
    return end;
}

// The socket diagnostics' exact lookup by both ends. Unlike a read of the text tables, which the kernel hands out a
// page at a time and may skip an entry in while others come and go, it finds the socket whenever it exists.
std::optional<uid_t> diagnosticsOwner(int family, const TcpEnd& local, const TcpEnd& remote) {
    const io::FileHandle channel(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (channel.fd() < 0) {
        return std::nullopt;
    }
    const timeval patience{1, 0};
    ::setsockopt(channel.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = local.port;
    request.body.id.idiag_dport = remote.port;
    std::memcpy(request.body.id.idiag_src, local.words, sizeof local.words);
    std::memcpy(request.body.id.idiag_dst, remote.words, sizeof remote.words);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(channel.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char answer[1024];
    const ssize_t size = ::recv(channel.fd(), answer, sizeof answer, 0);
    const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
    // An error message means no such socket, or no diagnostics for TCP in this kernel.
    if (size < 0 || !NLMSG_OK(message, static_cast<unsigned>(size)) || message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    // The lookup falls back to a listening socket on that port, which is not the peer; a socket no process holds
    // (closed by its owner, or waiting out its time) carries no owner.
    if (socket->id.idiag_sport != local.port || socket->id.idiag_dport != remote.port || socket->idiag_inode == 0) {
        return std::nullopt;
    }
    return socket->idiag_uid;
}

// An end as /proc/net/tcp and tcp6 write it: each address word and the port in hexadecimal, in host order.
std::string tableText(const TcpEnd& end) {
    std::string text;
    char digits[9];
    for (int i = 0; i < end.count; ++i) {
        std::snprintf(digits, sizeof digits, "%08X", end.words[i]);
        text += digits;
    }
    std::snprintf(digits, sizeof digits, "%04X", ntohs(end.port));
    return text + ":" + digits;
}

// The same from the text tables, for kernels without socket diagnostics.
std::optional<uid_t> tableOwner(int family, const TcpEnd& local, const TcpEnd& remote) {
    std::ifstream table(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    const std::string wantedLocal = tableText(local);
    const std::string wantedRemote = tableText(remote);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (fields && localText == wantedLocal && remoteText == wantedRemote) {
            return inode == 0 ? std::nullopt : std::optional<uid_t>(static_cast<uid_t>(uid));
        }
    }
    return std::nullopt;
}

}  // namespace

const std::string& moduleFilter() {
    static const std::string filter = "lib*.so";
    return filter;
}

const std::string& libraryExtension() {
    static const std::string extension = ".so";
    return extension;
}

extern const wchar_t cryptoProLibraryName[] = L"libcapi20.so";

namespace internal {

const char* desktopOpenerProgram() {
    return "xdg-open";
}

char** environment() {
    return environ;
}

std::optional<uid_t> tcpSocketOwner(const sockaddr_storage& local, const sockaddr_storage& remote) {
    const TcpEnd localEnd = tcpEnd(local);
    const TcpEnd remoteEnd = tcpEnd(remote);
    if (const std::optional<uid_t> owner = diagnosticsOwner(local.ss_family, localEnd, remoteEnd)) {
        return owner;
    }
    return tableOwner(local.ss_family, localEnd, remoteEnd);
}

// The kernel keeps the hard limit within what it allows a process (fs.nr_open).
std::vector<rlim_t> openFileCeilings(rlim_t hard) {
    return {hard};
}

std::int64_t modifiedTime(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::int64_t changedTime(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

}  // namespace internal

NameRule nameRule(int folder) {
    struct statfs volume {};
    if (::fstatfs(folder, &volume) == 0 && (volume.f_type == MSDOS_SUPER_MAGIC || volume.f_type == EXFAT_SUPER_MAGIC)) {
        return {false, true};
    }
    // The kernel compares the names of a casefold folder decomposed and folded.
    int flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) {
        return {true, true};
    }
    return {};
}

void adviseLargeBuffer(void* data, std::size_t size) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + size) & ~(hugePage - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// Qt for Linux has no file-name codec of its own: the locale codec is it. File names are UTF-8 here.
void setLocaleCodec(const char*) {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

// Linux reports a peer's shutdown of its side at once, whatever it sent before.
bool peerClosed(int socket) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLRDHUP;
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void prepareGuiPlatform() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

}  // namespace korvo::plugin::platform
