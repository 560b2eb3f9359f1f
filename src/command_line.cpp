/*
 * Decides from the start arguments whether the user configuration is read, and adds helpers for
 * the protocol meta entry, the launch agent and JSON output of a user agent. The two option
 * handlers read it whatever their value, while the positional handler returns null for a list it
 * does not recognise. addProtocolMeta accepts that null and does nothing.
 */
#include "command_line.h"
#include "user_config.h"

#include "shared/config.h"
#include "shared/constants.h"
#include "shared/json/binding.h"
#include "shared/path_registry.h"
#include "shared/platform.h"
#include "shared/user_agent.h"

#include <boost/log/trivial.hpp>

#include <cstring>
#include <ostream>
#include <vector>

namespace korvo::plugin {
namespace {

constexpr char browserOrigin[] = "chrome-extension://";

}  // namespace

namespace tools {

boost::shared_ptr<format::Config> handleParentWindowOption(const QString&) {
    return readUserConfig();
}

boost::shared_ptr<format::Config> handleRequestOption(const QString&) {
    return readUserConfig();
}

boost::shared_ptr<format::Config> handlePositionalArguments(const QStringList& arguments) {
    if (arguments.size() == 1 && arguments.front().toUtf8().contains(browserOrigin)) {
        return readUserConfig();
    }
    // With two arguments only the count decides, not their text.
    if (arguments.size() == 2) {
        return readUserConfig();
    }
    return nullptr;
}

}  // namespace tools

void addProtocolMeta(const boost::shared_ptr<format::Config>& config, const std::string& protocol) {
    if (!config) {
        return;
    }
    format::Config::Meta meta;
    meta.format.type = protocol;
    meta.format.category = constant::meta_category_protocol;
    auto& entries = config->meta;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->format.category == constant::meta_category_protocol) {
            // Erasing invalidates the iterator, so the loop has to end here.
            entries.erase(it);
            break;
        }
    }
    entries.insert(meta);
    BOOST_LOG_TRIVIAL(info) << "core: set meta " << json_dto::to_json(meta);
}

void loadLaunchAgent() {
    const std::string agent = PathRegistry::macosAgentPath().string();
    BOOST_LOG_TRIVIAL(info) << "core: launchctl load " << agent;
    // A nonzero result is read as an errno value; it ends in a warning, so the caller goes on
    // without learning of it.
    if (const int error = platform::runProgram({"launchctl", "load", agent}, true)) {
        BOOST_LOG_TRIVIAL(warning) << "core: cannot start launchctl: " << std::strerror(error);
    }
}

std::ostream& operator<<(std::ostream& out, const UserAgent& agent) {
    return out << json_dto::to_json(agent);
}

}  // namespace korvo::plugin
