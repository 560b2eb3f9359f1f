#pragma once

#include "process/client_goodbye.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace korvo::plugin::module::internal {

// Follows a client's WebSocket frames through its bytes, header by header, skipping payloads, to tell whether one of
// them was a close frame. A client frame is masked; bytes that cannot be a client's frame end the walk for good
// (the connection's own read fails on them), and a frame that has come only in part waits for its rest.
class FrameWalk {
public:
    void feed(const unsigned char* bytes, std::size_t size);
    // A close frame's header has come.
    bool closing() const { return state_ == State::closing; }

private:
    enum class State { header, payload, closing, lost };
    // Checks the first two bytes of a header; the whole header's size, or 0 when they cannot start a client's frame.
    std::size_t headerSize() const;
    void headerDone(std::size_t size);

    State state_ = State::header;
    unsigned char header_[14] = {};
    std::size_t have_ = 0;
    // Payload bytes of the current frame still to skip.
    std::uint64_t left_ = 0;
};

// The goodbye of the client on one connection: the close frame it sent, whether the connection's reads have taken it
// already (into the WebSocket library's buffer) or it still waits in the socket. The connection's thread feeds what
// it receives; any thread may ask.
class ClientGoodbye : public process::Goodbye {
public:
    explicit ClientGoodbye(int socket) : socket_(socket) {}

    // From now on every byte received from the client is one of its frames; these came first.
    void start(const unsigned char* bytes, std::size_t size);
    // Bytes the connection received; before start() they are not frames and are let pass.
    void received(const unsigned char* bytes, std::size_t size);
    bool said() const noexcept override;

    // The most of the waiting bytes looked at: a longer message waiting before the close frame hides it.
    static constexpr std::size_t pendingLimit = 65536;

private:
    const int socket_;
    mutable std::mutex mutex_;
    bool started_ = false;
    FrameWalk read_;
    // Where the waiting bytes are looked at, made by start().
    std::unique_ptr<unsigned char[]> pending_;
};

}  // namespace korvo::plugin::module::internal
