#pragma once

#include "shared/modules/module.h"
#include "shared/modules/protocol.h"
#include "shared/modules/roles.h"
#include "ws_settings.h"
#include "ws_socket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/thread/tss.hpp>

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>

namespace korvo::plugin::module {

// Root object of the WebSocket transport plug-in: the protocol of the module type "ws". run() listens on the
// loopback endpoint of the configuration and serves each connection on a thread of a fixed pool.
class Ws : public Module, private IProtocol, private IWs {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "ws.json")
    Q_INTERFACES(korvo::plugin::module::IProtocol korvo::plugin::module::IWs)
public:
    using Stream = boost::beast::websocket::stream<internal::TimedSocket>;

    // The largest incoming message; a larger one ends its connection.
    static constexpr std::size_t maxMessageSize = 16777216;

    Ws();
    ~Ws() override;

    IWs* asWs() override;
    IProtocol* asProtocol() override;

private:
    std::string type() const override;
    void run() override;
    void interrupt() override;
    boost::shared_ptr<format::Message> in() override;
    void out(const boost::shared_ptr<format::Message>& message) override;

    using Clock = internal::TimedSocket::Clock;

    void listen(const boost::asio::ip::tcp::endpoint& endpoint);
    boost::asio::ip::tcp::socket accept();
    void connectionJob(boost::asio::ip::tcp::socket socket, Clock::time_point accepted);
    bool handshake(Stream& stream, Clock::time_point accepted) const;
    void closeStream();
    void closeUnanswered();

    std::atomic<bool> stopped_{false};
    // Set by run() before the first connection is served.
    internal::Limits limits_;
    // Accepted connections waiting for a connection thread.
    std::atomic<std::size_t> waiting_{0};
    // The acceptor's I/O context lives as long as the module, so the acceptor never outlives it.
    boost::asio::io_context context_;
    // The I/O context of accepted connections, which nothing runs: their reads and writes block and need none, and
    // on the acceptor's context every packet of every connection would wake the thread that waits in accept.
    boost::asio::io_context connections_;
    // Guards the acceptor between run()'s thread and interrupt() from a connection thread.
    std::mutex acceptorMutex_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    boost::thread_specific_ptr<Stream> stream_;
};

}  // namespace korvo::plugin::module
