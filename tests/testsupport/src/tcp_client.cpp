/*
 * A TCP client for the loopback address whose transfers are bounded by timeouts. The socket
 * connects in blocking mode and then becomes non-blocking; send and receive try the system call
 * first and poll only when it cannot proceed. A timeout is turned into a deadline at the start, so
 * retries do not lengthen it. receive tells apart data, an empty string for a closed or failed
 * connection, and nullopt for a timeout, and receiveUntil and waitClosed build on that.
 */
#include "testsupport/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korvo::plugin::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the events until the deadline; false when the time ran out.
bool ready(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        // Worked out anew in each round so that interrupting signals don't extend the wait. Past
        // the deadline it is 0, and poll still checks once without waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int result = ::poll(&entry, 1, static_cast<int>(left > 0 ? left : 0));
        // poll also returns a positive result for an error or hang-up; the caller's next send or
        // recv then reports it.
        if (result > 0) {
            return true;
        }
        if (result == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

TcpClient::TcpClient(std::uint16_t port, std::optional<int> receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    // The size is set before connect because the TCP window scale is agreed in the handshake.
    if (receiveBuffer) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receiveBuffer, sizeof(int));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The text is taken before close, which may change errno. The descriptor is closed by hand
        // because a constructor that throws gets no destructor call.
        const std::string reason = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("connect: " + reason);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

TcpClient::~TcpClient() {
    ::close(fd_);
}

// Returns how many bytes the kernel accepted, which is fewer than given when time runs out or the
// connection fails.
std::size_t TcpClient::send(const std::string& bytes, Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error where SIGPIPE would end
        // the test program.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if ((n < 0 && errno != EAGAIN && errno != EINTR) || !ready(fd_, POLLOUT, deadline)) {
            break;
        }
    }
    return sent;
}

std::optional<std::string> TcpClient::receive(Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    char block[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, block, sizeof block, 0);
        if (n > 0) {
            return std::string(block, static_cast<std::size_t>(n));
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return std::string();
        }
        if (!ready(fd_, POLLIN, deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> TcpClient::receiveUntil(const std::string& marker, Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string text;
    // Searching all the text so far finds a marker split between two reads. Bytes that arrive
    // behind the marker in the same read are returned too; on timeout or close the collected text
    // is dropped.
    while (text.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        const std::optional<std::string> more = receive(left > Duration(0) ? left : Duration(0));
        if (!more || more->empty()) {
            return std::nullopt;
        }
        text += *more;
    }
    return text;
}

bool TcpClient::waitClosed(Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        const std::optional<std::string> more = receive(left > Duration(0) ? left : Duration(0));
        if (!more) {
            return false;
        }
        // Data that arrives before the close is thrown away, and a failed connection counts as
        // closed.
        if (more->empty()) {
            return true;
        }
    }
}

}  // namespace korvo::plugin::testsupport
