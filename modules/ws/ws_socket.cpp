#include "ws_socket.h"

#include <boost/asio/error.hpp>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace korvo::plugin::module::internal {

TimedSocket::TimedSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    socket_.non_blocking(true);
}

void TimedSocket::keepAlive(Duration idle, Duration pong, std::function<void()> ping) {
    idle_ = idle;
    pong_ = pong;
    ping_ = std::move(ping);
    received();
}

void TimedSocket::unread(boost::asio::const_buffer bytes) {
    ahead_.erase(0, aheadUsed_);
    aheadUsed_ = 0;
    ahead_.append(static_cast<const char*>(bytes.data()), bytes.size());
}

void TimedSocket::close() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

bool TimedSocket::wouldBlock(const boost::system::error_code& error) {
    return error == boost::asio::error::would_block || error == boost::asio::error::try_again;
}

void TimedSocket::received() {
    lastReceived_ = Clock::now();
    pingedAt_ = Clock::time_point::max();
}

TimedSocket::Clock::time_point TimedSocket::stallEnd() const {
    const Clock::time_point now = Clock::now();
    return deadline_ - now > writeStall_ ? now + writeStall_ : deadline_;
}

bool TimedSocket::waitReadable(boost::system::error_code& error) {
    for (;;) {
        Clock::time_point until = deadline_;
        if (ping_) {
            const bool pinged = pingedAt_ != Clock::time_point::max();
            until = std::min(until, pinged ? pingedAt_ + pong_ : lastReceived_ + idle_);
        }
        if (wait(readable, until, error)) {
            return true;
        }
        if (error != boost::asio::error::timed_out) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (!ping_ || now >= deadline_ || (pingedAt_ != Clock::time_point::max() && now >= pingedAt_ + pong_)) {
            return false;
        }
        error = {};
        if (pingedAt_ == Clock::time_point::max() && now >= lastReceived_ + idle_) {
            pingedAt_ = now;
            ping_();
        }
    }
}

bool TimedSocket::wait(Direction direction, Clock::time_point until, boost::system::error_code& error) {
    pollfd entry{};
    entry.fd = socket_.native_handle();
    entry.events = direction == readable ? POLLIN : POLLOUT;
    for (;;) {
        int timeout = -1;
        if (until != Clock::time_point::max()) {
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

void teardown(boost::beast::role_type, TimedSocket& socket, boost::system::error_code& error) {
    socket.close();
    error = {};
}

void beast_close_socket(TimedSocket& socket) {
    socket.close();
}

}  // namespace korvo::plugin::module::internal
