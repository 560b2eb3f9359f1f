#pragma once

#include "ws_goodbye.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace korvo::plugin::module::internal {

// The TCP connection under one WebSocket stream. Reads and writes block as on a plain socket, but no wait is
// endless, so that no peer can hold a connection thread: a write that makes no progress for the stall limit fails,
// every wait fails once the deadline (the upgrade's) has passed, and a read that has waited idle for long pings the
// peer once and fails when nothing at all comes within the pong limit after that. A failed wait reports
// boost::asio::error::timed_out. Bytes read past the upgrade request are read again first. Every read passes through
// the client's goodbye, which may have taken bytes aside for it (they come next), and once the stream is upgraded
// follows every byte received (followFrames()), so that a close frame is seen even when the WebSocket library has
// read it into its own buffer.
//
// Once upgraded, a read waits by the socket's own receive time limit, so that it is one system call; the limit is set
// again only when the wait it should give differs from the one set by more than a small part of it. Before, reads
// wait for the upgrade's deadline to the millisecond. A write that cannot go at once waits for room.
class TimedSocket {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    // Takes the connected socket, which stays in blocking mode.
    explicit TimedSocket(boost::asio::ip::tcp::socket socket);

    executor_type get_executor() noexcept { return socket_.get_executor(); }

    // Every wait ends by this moment; Clock::time_point::max() lifts the deadline.
    void deadline(Clock::time_point moment) { deadline_ = moment; }
    void writeStall(Duration limit) { writeStall_ = limit; }
    // From now on a read that has received nothing for `idle` calls ping once, and fails when nothing comes within
    // `pong` after it.
    void keepAlive(Duration idle, Duration pong, std::function<void()> ping);
    // Bytes that were read past the upgrade request; the next reads return them before reading the socket.
    void unread(boost::asio::const_buffer bytes);
    // Shuts the connection down both ways and closes it; errors are ignored.
    void close();
    // The connection's socket, for looking at it from outside (whether the peer has gone).
    int nativeHandle() { return socket_.native_handle(); }
    // From now on the bytes received are the client's frames (those read past the upgrade request first), followed
    // to tell its goodbye; the view to publish.
    const ClientGoodbye& followFrames();

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
        error = {};
        const auto first = firstBuffer<boost::asio::mutable_buffer>(buffers);
        if (aheadUsed_ < ahead_.size()) {
            const std::size_t count = boost::asio::buffer_copy(first, boost::asio::buffer(ahead_) + aheadUsed_);
            aheadUsed_ += count;
            return count;
        }
        if (first.size() == 0) {
            return 0;
        }
        auto* bytes = static_cast<unsigned char*>(first.data());
        if (const std::size_t aside = goodbye_.readBegin(bytes, first.size())) {
            received();
            return aside;
        }
        const std::size_t count = receive(first, error);
        goodbye_.readEnd(bytes, count);
        return count;
    }

    // The buffers go in one call, so that a frame's header and payload leave as one segment.
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
        error = {};
        iovec pieces[maxPieces];
        std::size_t count = 0;
        std::size_t total = 0;
        const auto end = boost::asio::buffer_sequence_end(buffers);
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end && count < maxPieces; ++it) {
            const boost::asio::const_buffer buffer = *it;
            if (buffer.size() > 0) {
                pieces[count].iov_base = const_cast<void*>(buffer.data());
                pieces[count].iov_len = buffer.size();
                total += buffer.size();
                ++count;
            }
        }
        return total == 0 ? 0 : send(pieces, count, error);
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t count = read_some(buffers, error);
        if (error) {
            throw boost::system::system_error(error, "read");
        }
        return count;
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t count = write_some(buffers, error);
        if (error) {
            throw boost::system::system_error(error, "write");
        }
        return count;
    }

private:
    enum Direction { readable, writable };

    // The first buffer of a sequence that is not empty, or an empty one; reads and writes may move less than all.
    template <class Buffer, class Buffers>
    static Buffer firstBuffer(const Buffers& buffers) {
        const auto end = boost::asio::buffer_sequence_end(buffers);
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
            const Buffer buffer = *it;
            if (buffer.size() > 0) {
                return buffer;
            }
        }
        return Buffer();
    }

    std::size_t receive(boost::asio::mutable_buffer buffer, boost::system::error_code& error);
    static constexpr std::size_t maxPieces = 16;
    std::size_t send(const iovec* pieces, std::size_t count, boost::system::error_code& error);
    void received();
    Clock::time_point stallEnd() const;
    // When the read under way must give up waiting, or call the ping.
    Clock::time_point readUntil() const;
    // Waits until the socket is ready that way; false with timed_out when `until` came first, or with the error.
    bool poll(Direction direction, Clock::time_point until, boost::system::error_code& error);
    // Sets the socket's receive time limit to the time left until `until`; false with timed_out when none is
    // left, or with the error of setting it.
    bool limitWait(Clock::time_point until, boost::system::error_code& error);

    boost::asio::ip::tcp::socket socket_;
    ClientGoodbye goodbye_{socket_.native_handle()};
    std::string ahead_;
    std::size_t aheadUsed_ = 0;
    Clock::time_point deadline_ = Clock::time_point::max();
    Duration writeStall_{30000};
    Duration idle_{0};
    Duration pong_{0};
    std::function<void()> ping_;
    Clock::time_point lastReceived_ = Clock::now();
    Clock::time_point pingedAt_ = Clock::time_point::max();
    // The receive time limit set on the socket; zero waits without end.
    Duration readLimit_{0};
};

// How a WebSocket stream over a TimedSocket ends the connection (found by the stream through argument lookup).
void teardown(boost::beast::role_type role, TimedSocket& socket, boost::system::error_code& error);
void beast_close_socket(TimedSocket& socket);

}  // namespace korvo::plugin::module::internal
