#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace korvo::plugin::format {
struct Config;
}  // namespace korvo::plugin::format

namespace korvo::plugin::module::internal {

// The data of the module's meta entry of that category (its settings are meta entries beside the endpoint), or
// nothing when it has none.
const std::string* settingData(const format::Config& config, const std::string& category);
// The items of a setting, separated by blanks or commas.
std::vector<std::string> settingItems(const std::string& data);

// The endpoint text: the data of the meta entry of the module's own type and the category "protocol", else of the
// first entry of that type that is not a setting; empty when there is none. Entries of other types, such as a
// setting that sorts first, never displace it.
std::string endpointText(const format::Config& config);

// Time limits of a connection and the bound of the queue of accepted connections. The meta entry of category
// "protocol.limits" changes them: "name=value" items, times in milliseconds, for example "upgrade=10000 queue=8".
// Items that name nothing or hold no positive number are ignored with a warning.
struct Limits {
    static constexpr const char* category = "protocol.limits";

    // A connection that has not completed its upgrade this long after it was accepted is closed.
    std::chrono::milliseconds upgrade{10000};
    // A write that makes no progress for this long closes its connection.
    std::chrono::milliseconds writeStall{30000};
    // A connection that has sent nothing for this long is pinged, and closed when nothing at all comes within
    // `pong` after the ping; a live browser answers the ping and stays.
    std::chrono::milliseconds idle{60000};
    std::chrono::milliseconds pong{30000};
    // Accepted connections that may wait for a free connection thread; further ones are closed at once.
    std::size_t queue = 8;

    static Limits fromConfig(const format::Config& config);
};

}  // namespace korvo::plugin::module::internal
