#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo::plugin::module::internal {

// Follows a client's WebSocket frames through its bytes, header by header, skipping payloads, to tell whether one of
// them was a close frame. A client frame is masked; bytes that cannot be a client's frame end the walk for good
// (the connection's own read fails on them), and a frame that has come only in part waits for its rest.
class FrameWalk {
public:
    // Walks on through the next bytes the client sent, in the order they came.
    void feed(const unsigned char* bytes, std::size_t size);
    // A close frame's header has come.
    bool closing() const { return state_ == State::closing; }
    // Bytes came that cannot be a client's frame: nothing after them is looked at.
    bool lost() const { return state_ == State::lost; }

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

}  // namespace korvo::plugin::module::internal
