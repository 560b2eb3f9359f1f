/*
 * Gives tests a blocking WebSocket client on top of Beast's asynchronous calls, so that a wait can
 * end at a deadline. A step starts an operation, notes it in an Op, and runs the io_context on the
 * caller's thread until the handler marks that Op done or the time is over; between calls no
 * handler runs. The order is open, beginHandshake, awaitHandshake, which connect does in one call,
 * and then messages. A handshake or read that outlasts its deadline stays under way, and the next
 * call for it goes on waiting.
 */
#include "testsupport/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <utility>

namespace korvo::plugin::testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The state of one asynchronous operation.
struct Op {
    // Set from start() to finish(), so it stays true over a timeout; awaitHandshake and receive
    // use it to tell an operation under way from none.
    bool pending = false;
    bool done = false;
    error_code error;

    void start() {
        pending = true;
        done = false;
        error = {};
    }
    // The handler keeps a pointer to this Op, so the Op must stay in place until the operation has
    // completed or the context is gone.
    std::function<void(error_code)> handler() {
        return [this](error_code result) {
            error = result;
            done = true;
        };
    }
    std::function<void(error_code, std::size_t)> sizedHandler() {
        return [this](error_code result, std::size_t) {
            error = result;
            done = true;
        };
    }
    void finish() { pending = false; }
};

}  // namespace

struct WsClient::Impl {
    asio::io_context context;
    websocket::stream<tcp::socket> stream{context};
    std::uint16_t port = 0;
    beast::flat_buffer buffer;
    websocket::response_type response;
    Op connecting;
    Op handshaking;
    Op reading;
    Op writing;
    Op closing;

    // Runs handlers until the operation is done or the time is over; true when it is done.
    bool runUntil(const Op& op, Duration timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // A context that ran out of work stays stopped, and run_one_until would return at once
        // without this.
        context.restart();
        while (!op.done && std::chrono::steady_clock::now() < deadline) {
            // Zero alone may just mean the deadline; a stopped context has no work left that could
            // finish the operation.
            if (context.run_one_until(deadline) == 0 && context.stopped()) {
                break;
            }
        }
        return op.done;
    }

    void write(const std::function<void()>& start, Duration timeout, const char* what) {
        writing.start();
        start();
        if (!runUntil(writing, timeout)) {
            throw Error(std::string(what) + ": no completion in time");
        }
        writing.finish();
        if (writing.error) {
            throw Error(std::string(what) + ": " + writing.error.message());
        }
    }

    void drop() {
        // Errors are dropped: the socket may be unconnected or closed already, as when the
        // destructor follows an explicit drop().
        error_code ignored;
        beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream).close(ignored);
        // Completes the cancelled operations, whose handlers refer to this object.
        context.restart();
        context.run_for(std::chrono::seconds(2));
    }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}

WsClient::~WsClient() {
    impl_->drop();
}

void WsClient::open(std::uint16_t port, Duration timeout) {
    impl_->port = port;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl_->connecting.start();
    beast::get_lowest_layer(impl_->stream).async_connect(endpoint, impl_->connecting.handler());
    if (!impl_->runUntil(impl_->connecting, timeout)) {
        throw Error("connect: no completion in time");
    }
    impl_->connecting.finish();
    if (impl_->connecting.error) {
        throw Error("connect: " + impl_->connecting.error.message());
    }
}

void WsClient::beginHandshake(const Options& options) {
    const std::optional<std::string> origin = options.origin;
    const bool withHost = options.host.has_value();
    // Beast keeps the decorator and runs it after setting its own fields, so the captures are
    // copies and the erase does remove Beast's Host.
    impl_->stream.set_option(websocket::stream_base::decorator([origin, withHost](websocket::request_type& request) {
        if (origin) {
            request.set(beast::http::field::origin, *origin);
        }
        if (!withHost) {
            request.erase(beast::http::field::host);
        }
    }));
    // No host and an empty one both get the default here, the loopback address with the port; with
    // no host the decorator takes the header out again.
    std::string host = options.host.value_or(std::string());
    if (host.empty()) {
        host = "127.0.0.1:" + std::to_string(impl_->port);
    }
    impl_->handshaking.start();
    impl_->stream.async_handshake(impl_->response, host, options.target, impl_->handshaking.handler());
}

std::optional<unsigned> WsClient::awaitHandshake(Duration timeout) {
    if (!impl_->handshaking.pending) {
        throw Error("handshake: not begun");
    }
    if (!impl_->runUntil(impl_->handshaking, timeout)) {
        // The handshake stays pending, so a later call can still get its answer.
        return std::nullopt;
    }
    impl_->handshaking.finish();
    const error_code error = impl_->handshaking.error;
    // A declined upgrade is an answer too: the server's status, such as 403, is returned in place
    // of the 101 of a success.
    if (error && error != websocket::error::upgrade_declined) {
        throw Error("handshake: " + error.message());
    }
    return impl_->response.result_int();
}

unsigned WsClient::connect(std::uint16_t port, const Options& options, Duration timeout) {
    // The timeout holds for the connect and for the answer separately, so the call can take about
    // twice as long.
    open(port, timeout);
    beginHandshake(options);
    const std::optional<unsigned> status = awaitHandshake(timeout);
    if (!status) {
        throw Error("handshake: no answer in time");
    }
    return *status;
}

void WsClient::send(const std::string& text, Duration timeout) {
    impl_->stream.text(true);
    impl_->write([&] { impl_->stream.async_write(asio::buffer(text), impl_->writing.sizedHandler()); }, timeout,
                 "send");
}

void WsClient::sendBinary(const std::string& bytes, Duration timeout) {
    impl_->stream.binary(true);
    impl_->write([&] { impl_->stream.async_write(asio::buffer(bytes), impl_->writing.sizedHandler()); }, timeout,
                 "send binary");
}

void WsClient::sendFragmented(const std::string& text, std::size_t pieceSize, Duration timeout) {
    impl_->stream.text(true);
    std::size_t offset = 0;
    do {
        // Ten bytes in pieces of 4 go as 4, 4 and 2; the last is final because 8 + 2 equals the
        // size. An empty text goes as one final empty frame. pieceSize must be above zero, or the
        // offset would not advance.
        const std::size_t size = std::min(pieceSize, text.size() - offset);
        const bool last = offset + size == text.size();
        impl_->write(
            [&] {
                impl_->stream.async_write_some(last, asio::buffer(text.data() + offset, size),
                                               impl_->writing.sizedHandler());
            },
            timeout, "send fragment");
        offset += size;
    } while (offset < text.size());
}

WsClient::Received WsClient::receive(Duration timeout) {
    Received received;
    // A read left by a timed-out call is taken up again: Beast allows one read at a time, and
    // clearing the buffer would lose what it has gathered.
    if (!impl_->reading.pending) {
        impl_->buffer.clear();
        impl_->reading.start();
        impl_->stream.async_read(impl_->buffer, impl_->reading.sizedHandler());
    }
    if (!impl_->runUntil(impl_->reading, timeout)) {
        received.kind = Received::Kind::timeout;
        return received;
    }
    impl_->reading.finish();
    if (impl_->reading.error) {
        received.kind = Received::Kind::closed;
        received.error = impl_->reading.error;
        // A code and reason are there just when the connection ended by a closing handshake; after
        // a broken connection they keep their defaults.
        if (received.error == websocket::error::closed) {
            received.closeCode = impl_->stream.reason().code;
            received.closeReason =
                std::string(impl_->stream.reason().reason.data(), impl_->stream.reason().reason.size());
        }
        return received;
    }
    received.kind = Received::Kind::message;
    received.binary = !impl_->stream.got_text();
    received.text = beast::buffers_to_string(impl_->buffer.data());
    return received;
}

std::string WsClient::receiveText(Duration timeout) {
    const Received received = receive(timeout);
    switch (received.kind) {
        case Received::Kind::message:
            return received.text;
        case Received::Kind::closed:
            throw Error("receive: connection ended: " + received.error.message());
        case Received::Kind::timeout:
            break;
    }
    throw Error("receive: nothing in time");
}

void WsClient::close(Duration timeout) {
    impl_->closing.start();
    impl_->stream.async_close(websocket::close_code::normal, impl_->closing.handler());
    if (!impl_->runUntil(impl_->closing, timeout)) {
        throw Error("close: no completion in time");
    }
    impl_->closing.finish();
    // The closing handshake ends a read under way as well; its handler is run here so that a later
    // receive() begins a new read.
    if (impl_->reading.pending) {
        impl_->runUntil(impl_->reading, timeout);
        impl_->reading.finish();
    }
}

void WsClient::drop() {
    impl_->drop();
}

}  // namespace korvo::plugin::testsupport
