#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korvo::plugin::testsupport {

// A plain TCP client on loopback for tests below the WebSocket layer: silent sockets, bytes written by hand, a peer
// that never reads. Every wait has a time limit.
class TcpClient {
public:
    using Duration = std::chrono::milliseconds;

    // Connects to 127.0.0.1:port; a receive buffer size, when given, is set before connecting. Throws
    // std::runtime_error when the connection fails.
    explicit TcpClient(std::uint16_t port, std::optional<int> receiveBuffer = std::nullopt);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Writes the bytes; how many were written before the time ran out or the connection failed.
    std::size_t send(const std::string& bytes, Duration timeout = Duration(10000));
    // The bytes that arrive within the time (what one read gives); empty when the peer ended the connection,
    // nullopt when nothing came.
    std::optional<std::string> receive(Duration timeout = Duration(10000));
    // Reads until the received text holds `marker`; what was read, or nullopt when the time ran out or the
    // connection ended first.
    std::optional<std::string> receiveUntil(const std::string& marker, Duration timeout = Duration(10000));
    // Reads and drops everything until the peer ends the connection; false when it did not within the time.
    bool waitClosed(Duration timeout = Duration(10000));

private:
    int fd_ = -1;
};

}  // namespace korvo::plugin::testsupport
