#pragma once

#include "process/export.h"

// How to tell that a client has said goodbye on its connection without closing it: a browser sends a WebSocket close
// frame and waits for the host's answer before it drops the connection, while the thread that serves the client is
// busy in a request and reads nothing. The protocol module that serves the client publishes its view of the
// connection here, keyed by the socket that process::requestClient() names, so that every thread that watches that
// client sees it: the connection's own thread and a signing job's alike.
namespace korvo::plugin::process {

// The protocol's view of one connection: whether its client has said goodbye, in the bytes the protocol has read
// or in those still waiting in the socket.
class Goodbye {
public:
    // Looks without waiting and without taking any byte; any thread may ask.
    virtual bool said() const noexcept = 0;

protected:
    ~Goodbye() = default;
};

// Publishes how to tell the goodbye of the client on `socket`.
KORVO_PROCESS_API void publishGoodbye(int socket, const Goodbye& goodbye);

// Withdraws that view, unless the socket's number has been another connection's since (a closed socket's number is
// the next one's), whose view then stays.
KORVO_PROCESS_API void withdrawGoodbye(int socket, const Goodbye& goodbye);

// Whether the client on `socket` has said goodbye, as its protocol tells; false when none is published for it.
KORVO_PROCESS_API bool saidGoodbye(int socket) noexcept;

// Publishes a connection's goodbye for as long as it lives; the connection must outlive it.
class GoodbyeScope {
public:
    GoodbyeScope(int socket, const Goodbye& goodbye) : socket_(socket), goodbye_(goodbye) {
        publishGoodbye(socket, goodbye);
    }
    ~GoodbyeScope() { withdrawGoodbye(socket_, goodbye_); }
    GoodbyeScope(const GoodbyeScope&) = delete;
    GoodbyeScope& operator=(const GoodbyeScope&) = delete;

private:
    int socket_;
    const Goodbye& goodbye_;
};

}  // namespace korvo::plugin::process
