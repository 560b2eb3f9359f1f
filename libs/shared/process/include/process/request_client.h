#pragma once

#include "process/export.h"

#include <chrono>
#include <cstdint>

// The client connection of the request that the calling thread serves, as the protocol module publishes it, so that
// a dialog the request waits for can be closed once the client has gone: a dialog for nobody would hold the thread
// and could still sign. Per thread, and one for the whole process (this library): the protocol, the crypto module
// and the token modules that ask for PINs each carry their own copy of everything else.
namespace korvo::plugin::process {

// A request as the threads that work for it know it: the socket of its client (-1: none) and a serial that tells it
// from every other request of the process, so that the request's own prompts are told from another request's.
struct RequestClient {
    int socket = -1;
    std::uint64_t request = 0;
};

// How often a thread that waits on behalf of a request (for a token's turn, a dialog's) looks whether its client has
// gone: well within a second of the going.
inline constexpr std::chrono::milliseconds clientPoll{100};

// The socket of the calling thread's client, or -1 when the thread serves none.
KORVO_PROCESS_API int requestClient() noexcept;

// The calling thread's request: the one a RequestClientScope gave it, else one of the thread's own (a thread that
// serves no client is a request by itself).
KORVO_PROCESS_API RequestClient currentRequest() noexcept;

// Makes `client` the calling thread's request and returns the one before.
KORVO_PROCESS_API RequestClient setCurrentRequest(const RequestClient& client) noexcept;

// A serial that no other request of the process has had.
KORVO_PROCESS_API std::uint64_t newRequestSerial() noexcept;

// The calling thread serves a request for as long as it lives; the one before comes back after. Made with a socket,
// it is a new request of that client; made with a request, the thread works for that one (a job of the request on a
// pool thread).
class RequestClientScope {
public:
    explicit RequestClientScope(int socket) noexcept : RequestClientScope(RequestClient{socket, newRequestSerial()}) {}
    explicit RequestClientScope(const RequestClient& client) noexcept : previous_(setCurrentRequest(client)) {}
    ~RequestClientScope() { setCurrentRequest(previous_); }
    RequestClientScope(const RequestClientScope&) = delete;
    RequestClientScope& operator=(const RequestClientScope&) = delete;

private:
    RequestClient previous_;
};

}  // namespace korvo::plugin::process
