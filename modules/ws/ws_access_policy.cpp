/*
 * Decides from the text of the Origin and Host headers whether a request may go on. Origins are
 * matched against a list taken from the config or, without such an entry, from built-in defaults.
 * The Host check uses no such list: the port is validated on the raw value first, then the host
 * name is cut out and must be localhost or parse as a loopback address. A malformed host is cut
 * out as an empty string, which parses as no address and is refused.
 */
#include "ws_access_policy.h"

#include "shared/config.h"
#include "ws_settings.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/address.hpp>

#include <utility>

namespace korvo::plugin::module::internal {
namespace {

// The host part of a Host header value: "[v6]:port", "[v6]", "name:port" or "name".
std::string hostPart(const std::string& value) {
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string::npos) {
            return {};
        }
        const std::string rest = value.substr(close + 1);
        // Only a port may follow the bracket: "[::1]:80" leaves ":80" and yields "::1", while
        // "[::1]x" is refused.
        if (!rest.empty() && rest.front() != ':') {
            return {};
        }
        return value.substr(1, close - 1);
    }
    const auto colon = value.find(':');
    if (colon != std::string::npos && value.find(':', colon + 1) != std::string::npos) {
        return {};  // an unbracketed IPv6 literal is not a valid Host
    }
    return value.substr(0, colon);
}

// True as well when there is no port. A colon before the closing bracket belongs to the IPv6
// address, as in "[::1]"; "localhost:" with nothing after the colon is false.
bool validPort(const std::string& value) {
    const auto colon = value.rfind(':');
    const auto bracket = value.rfind(']');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        return true;
    }
    const std::string digits = value.substr(colon + 1);
    // Five digits at most keep the number built below at 99999 or less, so it cannot overflow
    // before the range check.
    if (digits.empty() || digits.size() > 5) {
        return false;
    }
    unsigned port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    return port <= 65535;
}

}  // namespace

std::vector<std::string> AccessPolicy::defaultOrigins() {
    return {"chrome-extension://", "moz-extension://", "safari-web-extension://"};
}

AccessPolicy AccessPolicy::fromConfig(const format::Config& config) {
    const std::string* data = settingData(config, originsCategory);
    return AccessPolicy(data != nullptr ? settingItems(*data) : defaultOrigins());
}

AccessPolicy::AccessPolicy(std::vector<std::string> origins) : origins_(std::move(origins)) {}

bool AccessPolicy::originAllowed(const std::optional<std::string>& origin) const {
    if (!origin) {
        return true;
    }
    for (const std::string& entry : origins_) {
        // "scheme://" admits every origin of that scheme; any other entry is one whole origin, so that
        // "https://app.example" does not admit "https://app.example.evil".
        const bool scheme = boost::ends_with(entry, "://");
        if (scheme ? boost::starts_with(*origin, entry) : *origin == entry) {
            return true;
        }
    }
    return false;
}

bool AccessPolicy::hostAllowed(const std::optional<std::string>& host) {
    if (!host || !validPort(*host)) {
        return false;
    }
    const std::string name = hostPart(*host);
    if (boost::iequals(name, "localhost")) {
        return true;
    }
    boost::system::error_code error;
    // With the error_code overload a name that is no address literal does not throw. Nothing is
    // resolved here, so localhost is the one name that passes.
    const auto address = boost::asio::ip::make_address(name, error);
    return !error && address.is_loopback();
}

}  // namespace korvo::plugin::module::internal
