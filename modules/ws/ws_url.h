#pragma once

#include <cstdint>
#include <string>

namespace korvo::plugin::module::internal {

// The endpoint of the "ws" module, read from its configuration.
struct Url {
    std::uint16_t port = 0;
    std::string host;
    std::string scheme;
};

// Reads "<scheme>://<host>:<port>"; "localhost" becomes "127.0.0.1". A text of another form gives an empty host and
// port 0, a port above 65535 gives port 0; port digits beyond the int range throw std::out_of_range.
Url parseUrl(const std::string& text);

}  // namespace korvo::plugin::module::internal
