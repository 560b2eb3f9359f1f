#include "user_config.h"

#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/path_registry.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <cerrno>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

// Kept files of one second beyond this many are not worth another name.
constexpr int maxKeptNames = 100;

// The local time as log files are named, so that a kept file sorts beside the log of the start that kept it.
std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (::localtime_r(&now, &local) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &local);
    }
    return text;
}

// The file, or whatever is in its place (a folder, a link, a pipe), moves under the kept name, which must still be
// free; its bytes stay as they were.
std::error_code moveAside(const fs::path& file, const fs::path& kept) {
    boost::system::error_code error;
    if (fs::exists(fs::symlink_status(kept, error))) {
        return std::make_error_code(std::errc::file_exists);
    }
    fs::rename(file, kept, error);
    return error ? std::error_code(error.value(), std::generic_category()) : std::error_code();
}

// Gives the unreadable file a name of its own beside it, never that of an earlier kept one; its bytes stay as they
// were. The kept path, or an empty one with the reason when it could not be kept.
fs::path keepAside(const fs::path& file, std::error_code& error) {
    const std::string base = file.filename().string() + ".unreadable-" + timeStamp();
    for (int attempt = 1; attempt <= maxKeptNames; ++attempt) {
        const fs::path kept = file.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
        error = moveAside(file, kept);
        if (!error) {
            return kept;
        }
        if (error != std::errc::file_exists) {
            break;
        }
    }
    return {};
}

// Keeps the unreadable user configuration aside and makes a fresh one from the default, which is read first: with
// no default to start with, the user's file is left alone.
boost::shared_ptr<format::Config> startAfresh(const fs::path& file, const std::string& reason) {
    const std::string unreadable = "core: user config not readable: " + file.string() + ", reason: " + reason;
    boost::shared_ptr<format::Config> defaults;
    try {
        defaults = tools::tryConfigFile(PathRegistry::defaultConfigFile());
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << unreadable << "; the default config is not readable either: " << e.what();
        return nullptr;
    }
    if (!defaults) {
        BOOST_LOG_TRIVIAL(warning) << unreadable << "; there is no default config either";
        return nullptr;
    }
    std::error_code error;
    const fs::path kept = keepAside(file, error);
    if (kept.empty()) {
        // Left in place rather than lost: the host still serves, with the default configuration.
        BOOST_LOG_TRIVIAL(warning) << unreadable << "; it cannot be kept aside (" << error.message()
                                   << "), the host starts with the default config";
        return defaults;
    }
    BOOST_LOG_TRIVIAL(warning) << unreadable << "; kept as " << kept.string()
                               << ", the host starts with the default config";
    if (!PathRegistry::makeUserConfigFile()) {
        BOOST_LOG_TRIVIAL(warning) << "core: cannot make a new user config " << file.string();
    }
    return defaults;
}

}  // namespace

boost::shared_ptr<format::Config> readUserConfig() {
    const fs::path file = PathRegistry::currentConfigFile();
    try {
        return tools::tryConfigFile(file);
    } catch (const std::exception& e) {
        return startAfresh(file, e.what());
    }
}

}  // namespace korvo::plugin
