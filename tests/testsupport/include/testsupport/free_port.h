#pragma once

#include <cstdint>

namespace korvo::plugin::testsupport {

// A port free on 127.0.0.1 and reserved for this process until it ends: below the range the kernel hands out by
// itself and locked against other test processes, so suites that run at once never share one.
std::uint16_t freePort();
// Whether something accepts TCP connections on 127.0.0.1 at that port.
bool canConnect(std::uint16_t port);

}  // namespace korvo::plugin::testsupport
