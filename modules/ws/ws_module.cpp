#include "ws_module.h"

#include "process/client_goodbye.h"
#include "process/exception.h"
#include "process/request_client.h"
#include "session/message_handler.h"
#include "session/session.h"
#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/log_text.h"
#include "shared/message.h"
#include "shared/platform.h"
#include "ws_access_policy.h"
#include "ws_url.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvo::plugin::module {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int listenBacklog = 128;
// A message of this many bytes or fewer, text or binary, stops the whole service: the extension's way to shut the
// host down, which peers rely on.
constexpr std::size_t stopMessageSize = 2;
// Pause after a failed accept, so that a persistent failure does not spin the accept loop.
constexpr std::chrono::milliseconds acceptErrorPause{100};
// An upgrade request's header larger than this is not a browser's.
constexpr std::uint32_t handshakeHeaderLimit = 16384;
// How long a client that is closed for want of a reply has to answer the close frame.
constexpr std::chrono::seconds closeWait{5};
// A close frame behind a whole message of the largest size, unread while a request is busy, is seen.
static_assert(internal::ClientGoodbye::asideLimit > Ws::maxMessageSize);

using Request = http::request<http::empty_body>;

// Every value of that header, in order.
std::vector<std::string> headers(const Request& request, http::field field) {
    std::vector<std::string> values;
    const auto range = request.equal_range(field);
    for (auto it = range.first; it != range.second; ++it) {
        values.emplace_back(it->value());
    }
    return values;
}

std::optional<std::string> single(const std::vector<std::string>& values) {
    return values.empty() ? std::nullopt : std::optional<std::string>(values.front());
}

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) {
        text += (text.empty() ? "" : ", ") + value;
    }
    return converter::to_log_text(text);
}

// Only the account that runs the host talks to it. A loopback connection carries no identity of its own, so without
// this a native client (no Origin) of any other local account could list this user's certificates and sign with
// keys that need no PIN.
bool ownPeer(tcp::socket& socket) {
    const std::optional<uid_t> owner = platform::localPeerOwner(socket.native_handle());
    if (owner && *owner == ::geteuid()) {
        return true;
    }
    BOOST_LOG_TRIVIAL(warning) << "ws: peer of another user rejected: "
                               << (owner ? "uid " + std::to_string(*owner) : std::string("unknown"));
    return false;
}

void refuse(internal::TimedSocket& socket, const Request& request, http::status status) {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "text/plain");
    response.keep_alive(false);
    response.body() = std::string(http::obsolete_reason(status));
    response.prepare_payload();
    boost::system::error_code ignored;
    http::write(socket, response, ignored);
}

}  // namespace

Ws::Ws() = default;

Ws::~Ws() {
    stream_.reset();
    std::lock_guard<std::mutex> lock(acceptorMutex_);
    acceptor_.reset();
}

IWs* Ws::asWs() {
    return this;
}

IProtocol* Ws::asProtocol() {
    return this;
}

std::string Ws::type() const {
    return config_ ? config_->format.type : std::string();
}

void Ws::run() {
    const internal::Url url = internal::parseUrl(config_ ? internal::endpointText(*config_) : std::string());
    if (url.host.empty() || url.port == 0) {
        KORVO_THROW(std::runtime_error("no ws endpoint meta found"));
    }
    BOOST_LOG_TRIVIAL(info) << "ws: address: " << url.host << ", port: " << url.port;
    const asio::ip::address address = asio::ip::make_address(url.host);
    if (!address.is_loopback()) {
        // The service is for this machine's browser only.
        KORVO_THROW(std::runtime_error("ws endpoint is not a loopback address: " + url.host));
    }
    limits_ = internal::Limits::fromConfig(*config_);
    listen(tcp::endpoint(address, url.port));

    asio::thread_pool pool(static_cast<std::size_t>(Session::threadCountHint()));
    bool full = false;
    while (!stopped_) {
        try {
            tcp::socket socket = accept();
            if (!ownPeer(socket)) {
                boost::system::error_code ignored;
                socket.close(ignored);
                continue;
            }
            // Beyond a few waiting connections a flood of them would only pile up descriptors.
            if (waiting_ >= limits_.queue) {
                if (!full) {
                    BOOST_LOG_TRIVIAL(warning) << "ws: every connection thread is busy and " << limits_.queue
                                               << " connections wait: new connections are closed";
                    full = true;
                }
                boost::system::error_code ignored;
                socket.close(ignored);
                continue;
            }
            full = false;
            ++waiting_;
            asio::post(pool, [this, socket = std::move(socket), accepted = Clock::now()]() mutable {
                --waiting_;
                connectionJob(std::move(socket), accepted);
            });
        } catch (const std::exception& e) {
            BOOST_LOG_TRIVIAL(info) << "ws: exception, what: " << e.what();
            if (!stopped_) {
                std::this_thread::sleep_for(acceptErrorPause);
            }
        }
    }
    pool.join();
}

void Ws::listen(const tcp::endpoint& endpoint) {
    auto acceptor = std::make_unique<tcp::acceptor>(context_);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen(listenBacklog);
    std::lock_guard<std::mutex> lock(acceptorMutex_);
    acceptor_ = std::move(acceptor);
    if (stopped_) {
        acceptor_->close();  // interrupted before it listened
    }
}

// Accepts through the module's I/O context, so that interrupt() closing the acceptor from another thread wakes it.
tcp::socket Ws::accept() {
    tcp::socket socket(connections_);
    boost::system::error_code error = asio::error::would_block;
    {
        std::lock_guard<std::mutex> lock(acceptorMutex_);
        acceptor_->async_accept(socket, [&error](const boost::system::error_code& result) { error = result; });
    }
    context_.restart();
    context_.run();
    if (error) {
        throw boost::system::system_error(error, "accept");
    }
    return socket;
}

void Ws::connectionJob(tcp::socket socket, Clock::time_point accepted) {
    BOOST_LOG_TRIVIAL(info) << "ws: start, thread: " << std::this_thread::get_id();
    try {
        stream_.reset(new Stream(std::move(socket)));
        Stream& stream = *stream_;
        stream.read_message_max(maxMessageSize);
        stream.next_layer().writeStall(limits_.writeStall);
        if (handshake(stream, accepted)) {
            // A live peer answers the ping; a dead one is found and its thread freed.
            stream.next_layer().keepAlive(limits_.idle, limits_.pong, [&stream] {
                boost::system::error_code ignored;
                stream.ping({}, ignored);
            });
            stream.text(true);
            // A dialog that a request of this connection waits for closes once the client has gone, or has said
            // goodbye and waits for the host's answer.
            const process::RequestClientScope client(stream.next_layer().nativeHandle());
            const process::GoodbyeScope goodbye(stream.next_layer().nativeHandle(), stream.next_layer().followFrames());
            MessageHandler handler(session_);
            while (!stopped_) {
                handler.handle(asProtocol());
            }
        }
    } catch (const MessageHandler::NoReply& e) {
        BOOST_LOG_TRIVIAL(warning) << "ws: connection closed: " << e.what();
        closeUnanswered();
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(info) << "ws: connection lost, what: " << converter::to_log_text(e.what());
    }
    closeStream();
}

// A client whose request can be given no reply would wait for one for as long as it keeps the connection open: a
// close frame whose code says why ends that wait at once.
void Ws::closeUnanswered() {
    Stream& stream = *stream_;
    stream.next_layer().deadline(Clock::now() + closeWait);
    boost::system::error_code ignored;
    stream.close(websocket::close_reason(websocket::close_code::too_big, "no reply fits the limit"), ignored);
}

// Reads the upgrade request itself to check who asks before accepting it; frames that came with the request are
// handed on to the stream. The whole upgrade must be done by its deadline, counted from the accept.
bool Ws::handshake(Stream& stream, Clock::time_point accepted) const {
    internal::TimedSocket& socket = stream.next_layer();
    socket.deadline(accepted + limits_.upgrade);
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(handshakeHeaderLimit);
    http::read(socket, buffer, parser);
    const Request& request = parser.get();

    // One Origin and one Host: with two, a check of the first would let the second through.
    const std::vector<std::string> origins = headers(request, http::field::origin);
    const std::vector<std::string> hosts = headers(request, http::field::host);
    const internal::AccessPolicy policy = internal::AccessPolicy::fromConfig(*config_);
    if (hosts.size() > 1) {
        BOOST_LOG_TRIVIAL(warning) << "ws: host rejected: " << joined(hosts);
        refuse(socket, request, http::status::bad_request);
        return false;
    }
    if (origins.size() > 1 || !policy.originAllowed(single(origins))) {
        BOOST_LOG_TRIVIAL(warning) << "ws: origin rejected: " << joined(origins);
        refuse(socket, request, http::status::forbidden);
        return false;
    }
    if (!internal::AccessPolicy::hostAllowed(single(hosts))) {
        BOOST_LOG_TRIVIAL(warning) << "ws: host rejected: " << joined(hosts);
        refuse(socket, request, http::status::forbidden);
        return false;
    }
    socket.unread(buffer.data());
    stream.accept(request);
    socket.deadline(Clock::time_point::max());
    return true;
}

// Ends this thread's connection: a connection whose job is over, whatever the cause, keeps no socket open.
void Ws::closeStream() {
    if (Stream* stream = stream_.get()) {
        stream->next_layer().close();
    }
    stream_.reset();
}

void Ws::interrupt() {
    if (stopped_.exchange(true)) {
        return;
    }
    BOOST_LOG_TRIVIAL(warning) << "ws: interrupt";
    {
        std::lock_guard<std::mutex> lock(acceptorMutex_);
        if (acceptor_) {
            acceptor_->close();
        }
    }
    if (const boost::shared_ptr<Session> session = session_.lock()) {
        session->terminate();
    }
}

boost::shared_ptr<format::Message> Ws::in() {
    Stream* stream = stream_.get();
    if (stream == nullptr) {
        BOOST_LOG_TRIVIAL(warning) << "ws: stream is not initialized, in rejected";
        return {};
    }
    beast::flat_buffer buffer;
    stream->read(buffer);
    if (buffer.size() <= stopMessageSize) {
        return {};
    }
    const std::string text = stream->got_text() ? beast::buffers_to_string(buffer.data()) : std::string();
    auto message = boost::make_shared<format::Message>(json_dto::from_json<format::Message>(text));
    tools::setMetaDataIf(*message, constant::meta_category_message_content, [&text] { return text; });
    if (message->mode == "debug") {
        BOOST_LOG_TRIVIAL(info) << "ws: receive: " << converter::to_log_text(text);
    }
    return message;
}

void Ws::out(const boost::shared_ptr<format::Message>& message) {
    Stream* stream = stream_.get();
    if (stream == nullptr) {
        BOOST_LOG_TRIVIAL(warning) << "ws: stream is not initialized, out rejected";
        return;
    }
    if (!message) {
        return;
    }
    if (config_) {
        message->meta.protocol = config_->format;
    }
    const std::string text = json_dto::to_json(*message);
    // A browser closes the whole connection on a text frame that is not UTF-8: raw bytes of a "binary" result, or a
    // lone surrogate that a request escaped and an error text echoes, go out in a binary frame.
    stream->text(converter::is_utf8(text));
    stream->write(asio::buffer(text));
    if (message->mode == "debug") {
        BOOST_LOG_TRIVIAL(info) << "ws: send: " << converter::to_log_text(text);
    }
}

}  // namespace korvo::plugin::module
