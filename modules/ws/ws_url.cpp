#include "ws_url.h"

#include <boost/regex.hpp>

namespace korvo::plugin::module::internal {

Url parseUrl(const std::string& text) {
    static const boost::regex pattern(R"((\w+):\/\/([^:\/]+):(\d+))", boost::regex::ECMAScript);
    static const std::string localhost = "localhost";
    static const std::string loopback = "127.0.0.1";

    Url url;
    boost::smatch match;
    if (!boost::regex_match(text, match, pattern)) {
        return url;
    }
    const int port = std::stoi(match[3].str());
    url.scheme = match[1].str();
    url.host = match[2].str() == localhost ? loopback : match[2].str();
    // A port above 65535 is no port: wrapping it would listen somewhere nobody configured.
    url.port = port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
    return url;
}

}  // namespace korvo::plugin::module::internal
