#pragma once

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace korvo::plugin::testsupport {

// What a test client's upgrade request carries.
struct WsHandshakeOptions {
    // Host header; nullopt leaves it out. Empty: "127.0.0.1:<port>".
    std::optional<std::string> host = std::string();
    // Origin header; nullopt (the default) leaves it out, as a native client does.
    std::optional<std::string> origin;
    std::string target = "/";
};

// A WebSocket client for tests, on a loopback TCP connection. Every operation has a time limit, so a silent server
// fails a test instead of hanging it. A read or handshake that ran out of time stays pending: the next call waits for
// it again.
class WsClient {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration defaultTimeout{10000};

    using Options = WsHandshakeOptions;

    // What one receive() saw.
    struct Received {
        enum class Kind { message, closed, timeout };
        Kind kind = Kind::timeout;
        std::string text;
        bool binary = false;
        // Why the connection ended (Kind::closed): the server's close or the transport error.
        boost::system::error_code error;
        // The code of the server's close frame and its reason; 0 when the connection ended without one.
        std::uint16_t closeCode = 0;
        std::string closeReason;
    };

    // An operation that did not finish in time or failed.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Opens the TCP connection to 127.0.0.1:port.
    void open(std::uint16_t port, Duration timeout = defaultTimeout);
    // Sends the upgrade request; the answer is collected by awaitHandshake().
    void beginHandshake(const Options& options = Options());
    // The HTTP status of the answer (101: upgraded), or nullopt while none has come within the time. Throws Error
    // when the connection failed before an answer.
    std::optional<unsigned> awaitHandshake(Duration timeout = defaultTimeout);
    // open(), beginHandshake() and awaitHandshake(): the status, or Error when there was none in time.
    unsigned connect(std::uint16_t port, const Options& options = Options(), Duration timeout = defaultTimeout);

    // One text or binary message, written whole.
    void send(const std::string& text, Duration timeout = defaultTimeout);
    void sendBinary(const std::string& bytes, Duration timeout = defaultTimeout);
    // One text message written as several frames of at most pieceSize bytes.
    void sendFragmented(const std::string& text, std::size_t pieceSize, Duration timeout = defaultTimeout);

    // The next message, the end of the connection, or nothing within the time.
    Received receive(Duration timeout = defaultTimeout);
    // The text of the next message; Error when the connection ended or nothing came in time.
    std::string receiveText(Duration timeout = defaultTimeout);

    // Sends a close frame and waits for the server's answer.
    void close(Duration timeout = defaultTimeout);
    // Drops the TCP connection without a close frame.
    void drop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvo::plugin::testsupport
