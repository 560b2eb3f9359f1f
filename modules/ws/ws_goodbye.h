#pragma once

#include "process/client_goodbye.h"
#include "ws_frame_walk.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace korvo::plugin::module::internal {

// The goodbye of the client on one connection: the close frame it sent, whether the connection's reads have taken it
// already (into the WebSocket library's buffer) or it still waits in the socket. The connection's reads pass through
// it (readBegin(), readEnd()); any thread may ask.
//
// While the connection's thread is busy in a request it reads nothing, and a long message the client sent meanwhile
// hides what follows it: looking at the waiting bytes without taking them sees at most pendingLimit of them, and the
// system holds little more until somebody reads. A look that finds its window full of frames that go on past it takes
// the waiting bytes aside, walking their frames' headers, until the close frame, the end of what waits, or asideLimit;
// the connection's next reads get them first, in their order. A close frame behind more than that is seen once the
// connection has read its way to it.
class ClientGoodbye : public process::Goodbye {
public:
    explicit ClientGoodbye(int socket) : socket_(socket) {}

    // From now on every byte received from the client is one of its frames; these came first.
    void start(const unsigned char* bytes, std::size_t size);
    // A read of the connection begins: copies bytes set aside for it into the buffer and returns their count. None
    // (0): the connection reads the socket itself, and nothing is taken aside until readEnd().
    std::size_t readBegin(unsigned char* buffer, std::size_t size);
    // The read of the socket that readBegin() let begin is over, with these bytes (none after an error); before
    // start() they are not frames and are let pass.
    void readEnd(const unsigned char* bytes, std::size_t size);
    // The connection closes its socket: nothing looks at it any more (its number may soon be another connection's),
    // and the client counts as gone.
    void closed();
    bool said() const noexcept override;

    // The most of the waiting bytes looked at without taking them.
    static constexpr std::size_t pendingLimit = 65536;
    // The most bytes set aside: a message of the largest size a connection takes (Ws::maxMessageSize) with room
    // for its frames' headers.
    static constexpr std::size_t asideLimit = (std::size_t{16} << 20) + pendingLimit;

private:
    // Takes what waits in the socket aside, walking its frames, until the close frame, the end of what waits or
    // asideLimit.
    void takeAside() const;

    const int socket_;
    mutable std::mutex mutex_;
    bool started_ = false;
    bool reading_ = false;
    bool closed_ = false;
    mutable FrameWalk read_;
    // Where the waiting bytes are looked at, made by start().
    std::unique_ptr<unsigned char[]> pending_;
    // Bytes taken from the socket that the connection has not read yet, from asideUsed_ on.
    mutable std::vector<unsigned char> aside_;
    mutable std::size_t asideUsed_ = 0;
};

}  // namespace korvo::plugin::module::internal
