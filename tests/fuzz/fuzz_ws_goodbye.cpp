// The bytes a WebSocket client sent after its handshake, as the ws module's walk of the client's frames meets them
// while the connection's thread is busy: any page can send any bytes. The walk must find a close frame wherever the
// connection's own reads would meet one, never report one that is not a whole close frame header, never look past
// the bytes it is given, and answer the same however the bytes arrive (whole, byte by byte, in pieces, or continued
// by a copy, as ClientGoodbye::said() does).
//
// Two judges: a plain reading of the frame headers over the whole input (RFC 6455, 5.2), which also says after which
// byte the walk must know, and Boost.Beast's server reading the same bytes as the connection does.
#include "fuzz_support.h"

#include "ws_frame_walk.h"

#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace {

using korvo::plugin::module::internal::FrameWalk;
namespace websocket = boost::beast::websocket;

// The largest message a connection takes, as the module sets it.
constexpr std::size_t maxMessageSize = 16777216;

enum class Verdict { waiting, closing, lost };

Verdict verdictOf(const FrameWalk& walk) {
    return walk.closing() ? Verdict::closing : walk.lost() ? Verdict::lost : Verdict::waiting;
}

// What the whole input holds: a close frame header, bytes that cannot be a client's frame, or neither (yet); for the
// first two, after how many bytes the walk has it.
struct Expected {
    Verdict verdict = Verdict::waiting;
    std::size_t after = 0;
};

Expected expected(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (size - at >= 2) {
        const unsigned first = data[at];
        const unsigned second = data[at + 1];
        const unsigned opcode = first & 0x0fu;
        const unsigned length = second & 0x7fu;
        const bool control = opcode >= 0x8;
        const bool known = opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xa);
        // No extension agreed (reserved bits clear), masked as a client's frame must be, control frames whole and
        // at most 125 bytes.
        if ((first & 0x70u) != 0 || !known || (second & 0x80u) == 0 ||
            (control && ((first & 0x80u) == 0 || length > 125))) {
            return {Verdict::lost, at + 2};
        }
        const std::size_t header = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
        if (size - at < header) {
            return {};
        }
        if (opcode == 0x8) {
            return {Verdict::closing, at + header};
        }
        std::uint64_t payload = length;
        if (length >= 126) {
            payload = 0;
            for (std::size_t i = 2; i < header - 4; ++i) {
                payload = payload << 8 | data[at + i];
            }
        }
        // The most significant bit of a 64-bit length must be 0.
        if ((payload >> 63) != 0) {
            return {Verdict::lost, at + header};
        }
        if (payload > size - at - header) {
            return {};
        }
        at += header + static_cast<std::size_t>(payload);
    }
    return {};
}

// Byte by byte: nothing is known before the byte the headers say, and from there on it stays.
void byteByByte(const std::uint8_t* data, std::size_t size, const Expected& want) {
    FrameWalk walk;
    for (std::size_t i = 0; i < size; ++i) {
        walk.feed(data + i, 1);
        const bool known = want.verdict != Verdict::waiting && i + 1 >= want.after;
        KORVO_FUZZ_CHECK(verdictOf(walk) == (known ? want.verdict : Verdict::waiting));
    }
}

// In pieces of sizes drawn from the input, each in a buffer of its own size (so that AddressSanitizer sees a look
// past it), with empty feeds between them, and a copy taken halfway that goes on alike.
void inPieces(const std::uint8_t* data, std::size_t size, const Expected& want) {
    std::minstd_rand draw(static_cast<std::uint32_t>(size * 2654435761u) ^ (size > 0 ? data[size / 2] : 0u));
    FrameWalk walk;
    std::unique_ptr<FrameWalk> copy;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + draw() % (size / 3 + 1));
        const auto bytes = std::make_unique<std::uint8_t[]>(piece);
        std::copy_n(data + at, piece, bytes.get());
        walk.feed(bytes.get(), piece);
        walk.feed(nullptr, 0);
        if (copy != nullptr) {
            copy->feed(bytes.get(), piece);
        }
        at += piece;
        if (copy == nullptr && at >= size / 2) {
            copy = std::make_unique<FrameWalk>(walk);
        }
    }
    KORVO_FUZZ_CHECK(verdictOf(walk) == want.verdict);
    KORVO_FUZZ_CHECK(copy == nullptr || verdictOf(*copy) == want.verdict);
    // Once known, for good: the same bytes again change nothing.
    if (want.verdict != Verdict::waiting) {
        walk.feed(data, size);
        KORVO_FUZZ_CHECK(verdictOf(walk) == want.verdict);
    }
}

// Whether Beast's server, reading the bytes after a handshake as the connection does, meets a close frame. Reading
// ends there, at an error (Beast checks more than headers: UTF-8 text, close codes, the order of fragments) or at
// the end of the bytes.
bool beastMeetsAClose(const std::uint8_t* data, std::size_t size) {
    boost::asio::io_context context;
    websocket::stream<boost::beast::test::stream> server(context);
    boost::beast::test::stream client(context);
    server.next_layer().connect(client);
    server.next_layer().append(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    server.next_layer().append(boost::beast::string_view(reinterpret_cast<const char*>(data), size));
    server.next_layer().close_remote();
    server.read_message_max(maxMessageSize);
    boost::beast::error_code error;
    server.accept(error);
    KORVO_FUZZ_CHECK(!error);
    boost::beast::flat_buffer message;
    while (!error) {
        message.clear();
        server.read(message, error);
    }
    return error == websocket::error::closed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Expected want = expected(data, size);
    // The walk over the whole input, from libFuzzer's buffer of exactly its size.
    FrameWalk whole;
    whole.feed(data, size);
    KORVO_FUZZ_CHECK(verdictOf(whole) == want.verdict);
    byteByByte(data, size, want);
    inPieces(data, size, want);

    // A close the connection reads is one the walk found; a walk that found none, or lost its way, stands for bytes
    // in which the connection reads no close either.
    const bool closes = beastMeetsAClose(data, size);
    KORVO_FUZZ_CHECK(!closes || want.verdict == Verdict::closing);
    return 0;
}
