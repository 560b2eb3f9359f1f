#pragma once

#include <cstdint>

namespace korvo::plugin::testsupport {

// A port that was free on 127.0.0.1 a moment ago.
std::uint16_t freePort();
// Whether something accepts TCP connections on 127.0.0.1 at that port.
bool canConnect(std::uint16_t port);

}  // namespace korvo::plugin::testsupport
