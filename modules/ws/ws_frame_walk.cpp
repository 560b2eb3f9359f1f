/*
 * Tracks WebSocket framing across input that may be cut at any point. Header bytes gather one at a
 * time until their number matches the size that the first two imply; the finished header then sets
 * how many payload bytes to skip before the next one. A close header or an impossible one leads to
 * a final state, in which further input is ignored.
 */
#include "ws_frame_walk.h"

#include <algorithm>

namespace korvo::plugin::module::internal {
namespace {

constexpr unsigned char finalBit = 0x80;
constexpr unsigned char reservedBits = 0x70;
constexpr unsigned char opcodeBits = 0x0f;
constexpr unsigned char maskBit = 0x80;
constexpr unsigned char lengthBits = 0x7f;
constexpr unsigned char controlBit = 0x08;
constexpr unsigned char closeOpcode = 0x8;
constexpr unsigned char longestControlPayload = 125;
constexpr unsigned char length16 = 126;
constexpr unsigned char length64 = 127;
constexpr std::size_t maskSize = 4;

bool knownOpcode(unsigned char opcode) {
    // Continuation, text, binary; close, ping, pong.
    return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xa);
}

}  // namespace

void FrameWalk::feed(const unsigned char* bytes, std::size_t size) {
    while (size > 0 && (state_ == State::header || state_ == State::payload)) {
        if (state_ == State::payload) {
            // The minimum is taken in 64 bits, since left_ may exceed what a 32-bit std::size_t
            // holds; the result is at most size, so the cast loses nothing.
            const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size));
            bytes += skipped;
            size -= skipped;
            left_ -= skipped;
            if (left_ == 0) {
                state_ = State::header;
            }
            continue;
        }
        header_[have_++] = *bytes++;
        --size;
        // headerSize() reads both of the first two bytes, so it must not run earlier.
        if (have_ < 2) {
            continue;
        }
        const std::size_t whole = headerSize();
        if (whole == 0) {
            state_ = State::lost;
        } else if (have_ == whole) {
            headerDone(whole);
        }
    }
}

std::size_t FrameWalk::headerSize() const {
    const unsigned char opcode = header_[0] & opcodeBits;
    const unsigned char length = header_[1] & lengthBits;
    // No extension is agreed on, so the reserved bits stay clear.
    if ((header_[0] & reservedBits) != 0 || !knownOpcode(opcode) || (header_[1] & maskBit) == 0) {
        return 0;
    }
    if ((opcode & controlBit) != 0 && ((header_[0] & finalBit) == 0 || length > longestControlPayload)) {
        return 0;
    }
    // A length field of 5 gives 2 + 0 + 4 = 6 bytes, 126 gives 8 and 127 gives 14, which is all
    // that header_ can hold.
    return 2 + (length == length16 ? 2 : length == length64 ? 8 : 0) + maskSize;
}

void FrameWalk::headerDone(std::size_t size) {
    have_ = 0;
    if ((header_[0] & opcodeBits) == closeOpcode) {
        state_ = State::closing;
        return;
    }
    std::uint64_t length = header_[1] & lengthBits;
    if (length == length16 || length == length64) {
        length = 0;
        // The extended length is big-endian and ends where the mask begins: bytes 0x01 0x00 give 1
        // << 8 | 0 = 256.
        for (std::size_t i = 2; i < size - maskSize; ++i) {
            length = length << 8 | header_[i];
        }
        // The protocol requires the top bit of a 64-bit length to be zero.
        if ((length >> 63) != 0) {
            state_ = State::lost;
            return;
        }
    }
    left_ = length;
    state_ = left_ > 0 ? State::payload : State::header;
}

}  // namespace korvo::plugin::module::internal
