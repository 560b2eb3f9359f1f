#include "process/request_client.h"

#include <atomic>
#include <utility>

namespace korvo::plugin::process {
namespace {

std::atomic<std::uint64_t> lastSerial{0};

// Serial 0: the thread has had no request yet; it is given one of its own on first look.
thread_local RequestClient current;

}  // namespace

int requestClient() noexcept {
    return current.socket;
}

RequestClient currentRequest() noexcept {
    if (current.request == 0) {
        current.request = newRequestSerial();
    }
    return current;
}

RequestClient setCurrentRequest(const RequestClient& client) noexcept {
    return std::exchange(current, client);
}

std::uint64_t newRequestSerial() noexcept {
    return ++lastSerial;
}

}  // namespace korvo::plugin::process
