/*
 * Does the blocking reads and writes of one connection with system calls of its own, so that each
 * wait can be bounded. receive and send compute the moment a wait must end, from the deadline, the
 * stall limit and the keep-alive times, and wait through poll or limitWait. Received bytes move
 * lastReceived_ on and clear pingedAt_, which decide the end of the next wait. Before the upgrade
 * keepAlive is normally unset and the deadline alone limits reads.
 */
#include "ws_socket.h"

#include <boost/asio/error.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace korvo::plugin::module::internal {

TimedSocket::TimedSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

// Ends with received(), so the idle time counts from this call and not from the last byte of the
// upgrade.
void TimedSocket::keepAlive(Duration idle, Duration pong, std::function<void()> ping) {
    idle_ = idle;
    pong_ = pong;
    ping_ = std::move(ping);
    received();
}

// Drops what was already read from ahead_ and appends behind the rest, so the byte order of the
// connection is kept.
void TimedSocket::unread(boost::asio::const_buffer bytes) {
    ahead_.erase(0, aheadUsed_);
    aheadUsed_ = 0;
    ahead_.append(static_cast<const char*>(bytes.data()), bytes.size());
}

const ClientGoodbye& TimedSocket::followFrames() {
    goodbye_.start(reinterpret_cast<const unsigned char*>(ahead_.data()) + aheadUsed_, ahead_.size() - aheadUsed_);
    return goodbye_;
}

// goodbye_ was built with the descriptor's number, so it is told before the socket closes and the
// system may give that number to another file.
void TimedSocket::close() {
    goodbye_.closed();
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void TimedSocket::received() {
    lastReceived_ = Clock::now();
    pingedAt_ = Clock::time_point::max();
}

TimedSocket::Clock::time_point TimedSocket::stallEnd() const {
    const Clock::time_point now = Clock::now();
    return deadline_ - now > writeStall_ ? now + writeStall_ : deadline_;
}

// With idle 60000 and pong 30000, a peer silent since second 0 is pinged at 60, and the read fails
// at 90 if the ping went out at once.
TimedSocket::Clock::time_point TimedSocket::readUntil() const {
    if (!ping_) {
        return deadline_;
    }
    const bool pinged = pingedAt_ != Clock::time_point::max();
    return std::min(deadline_, pinged ? pingedAt_ + pong_ : lastReceived_ + idle_);
}

// While a deadline is set, poll waits and recv does not block; without one, recv itself waits
// under the limit set by limitWait. A timed_out from either is not returned at once: one more recv
// without blocking decides.
std::size_t TimedSocket::receive(boost::asio::mutable_buffer buffer, boost::system::error_code& error) {
    for (;;) {
        // The upgrade's deadline is kept to the millisecond, which the socket's own limit (counted in the kernel's
        // ticks) is not; once upgraded, the read itself waits. Bytes already there are taken even when the time
        // is up.
        const bool upgrading = deadline_ != Clock::time_point::max();
        const Clock::time_point until = readUntil();
        bool waits = false;
        if (upgrading) {
            if (!poll(readable, until, error) && error != boost::asio::error::timed_out) {
                return 0;
            }
        } else if (!(waits = limitWait(until, error)) && error != boost::asio::error::timed_out) {
            return 0;
        }
        const bool ready = upgrading && !error;
        error = {};
        const ssize_t count = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), waits ? 0 : MSG_DONTWAIT);
        if (count > 0) {
            received();
            return static_cast<std::size_t>(count);
        }
        // read_some never passes an empty buffer here, so zero bytes can only mean that the peer
        // ended its side.
        if (count == 0) {
            error = boost::asio::error::eof;
            return 0;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return 0;
        }
        if (errno == EINTR || ready) {
            continue;
        }
        // The wait ran out: the deadline, the pong's limit, or the idle time after which the peer is pinged.
        const Clock::time_point now = Clock::now();
        const bool pinged = pingedAt_ != Clock::time_point::max();
        if (!ping_ || now >= deadline_ || (pinged && now >= pingedAt_ + pong_)) {
            // The kernel's wait may end slightly before until, because limitWait tolerates a limit
            // that is a little short. The loop then waits for the remainder.
            if (now >= until) {
                error = boost::asio::error::timed_out;
                return 0;
            }
        } else if (!pinged && now >= lastReceived_ + idle_) {
            // Set before the call, so the time ping_ takes counts towards the pong limit, and the
            // next round waits for that limit instead of pinging again.
            pingedAt_ = now;
            ping_();
        }
    }
}

// A write that goes at once costs one call; one that cannot waits for room as long as the stall limit allows.
std::size_t TimedSocket::send(const iovec* pieces, std::size_t count, boost::system::error_code& error) {
    // Fixed once for the call, but send returns after the first bytes that go, so a slow peer that
    // keeps taking data gets a new limit with each write.
    const Clock::time_point until = stallEnd();
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = count;
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default.
        const ssize_t sent = ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent);
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return 0;
        }
        if (errno != EINTR && !poll(writable, until, error)) {
            return 0;
        }
    }
}

bool TimedSocket::poll(Direction direction, Clock::time_point until, boost::system::error_code& error) {
    pollfd entry{};
    entry.fd = socket_.native_handle();
    entry.events = direction == readable ? POLLIN : POLLOUT;
    for (;;) {
        int timeout = -1;
        if (until != Clock::time_point::max()) {
            // Rounding up turns 0.4 ms left into 1; rounding down would spin on zero timeouts. A
            // moment already past gives 0, which still checks the socket once. A wait cut to
            // INT_MAX goes round the loop again.
            const auto left = std::chrono::ceil<Duration>(until - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<Duration::rep>(left, 0, INT_MAX));
        }
        const int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            if (Clock::now() >= until) {
                error = boost::asio::error::timed_out;
                return false;
            }
        } else if (errno != EINTR) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return false;
        }
    }
}

bool TimedSocket::limitWait(Clock::time_point until, boost::system::error_code& error) {
    Duration wanted(0);
    if (until != Clock::time_point::max()) {
        const Duration left = std::chrono::ceil<Duration>(until - Clock::now());
        // Must be caught here, as a receive limit of zero means waiting without end.
        if (left <= Duration(0)) {
            error = boost::asio::error::timed_out;
            return false;
        }
        wanted = left;
    }
    // A wait a little longer or shorter than wanted is left as it is: every read would otherwise set it anew, its
    // end moving on with the last byte received.
    Duration& set = readLimit_;
    // For a wanted wait of 60000 the slack is 937, so a set limit from 59063 to 60937 stays. Zero
    // is excluded on both sides: an endless limit must not pass as close to a wait of 3 ms.
    const Duration slack = std::max(Duration(5), wanted / 64);
    const bool close = set != Duration(0) && wanted != Duration(0) && set <= wanted + slack && set + slack >= wanted;
    if (set == wanted || close) {
        return true;
    }
    timeval value{};
    value.tv_sec = static_cast<time_t>(wanted.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(wanted.count() % 1000 * 1000);
    if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        error = boost::system::error_code(errno, boost::system::system_category());
        return false;
    }
    // Recorded only after success, so readLimit_ still matches the socket when setsockopt fails.
    set = wanted;
    return true;
}

// Closes the same way for either role and reports success, since close() ignores its errors.
void teardown(boost::beast::role_type, TimedSocket& socket, boost::system::error_code& error) {
    socket.close();
    error = {};
}

void beast_close_socket(TimedSocket& socket) {
    socket.close();
}

}  // namespace korvo::plugin::module::internal
