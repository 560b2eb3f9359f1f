#pragma once

#include "error_record/export.h"

// The client connection of the request that the calling thread serves, as the protocol module publishes it, so that
// a dialog the request waits for can be closed once the client has gone: a dialog for nobody would hold the thread
// and could still sign. Per thread, and one for the whole process (this library): the protocol, the crypto module
// and the token modules that ask for PINs each carry their own copy of everything else.
namespace korvo::plugin::process {

// The socket of the calling thread's client, or -1 when the thread serves none.
KORVO_ERROR_API int requestClient() noexcept;

// Makes `socket` (-1: none) the calling thread's client and returns the one before.
KORVO_ERROR_API int setRequestClient(int socket) noexcept;

// The calling thread serves the client on that socket for as long as it lives; the one before comes back after.
class RequestClientScope {
public:
    explicit RequestClientScope(int socket) noexcept : previous_(setRequestClient(socket)) {}
    ~RequestClientScope() { setRequestClient(previous_); }
    RequestClientScope(const RequestClientScope&) = delete;
    RequestClientScope& operator=(const RequestClientScope&) = delete;

private:
    int previous_;
};

}  // namespace korvo::plugin::process
