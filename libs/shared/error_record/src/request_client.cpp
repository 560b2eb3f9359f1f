/*
 * Keeps the socket in a thread-local variable, so access needs no lock and new threads start at
 * -1.
 */
#include "error_record/request_client.h"

#include <utility>

namespace korvo::plugin::process {
namespace {

thread_local int client = -1;

}  // namespace

int requestClient() noexcept {
    return client;
}

int setRequestClient(int socket) noexcept {
    return std::exchange(client, socket);
}

}  // namespace korvo::plugin::process
