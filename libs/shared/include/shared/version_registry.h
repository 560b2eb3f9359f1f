#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace korvo::plugin {

// Versions of the application and of files, and the operating system's description.
class VersionRegistry {
public:
    VersionRegistry() = delete;

    // The version of the built-in session configuration.
    static std::string application();
    // A file's version: none on this platform, so always empty.
    static std::string version(const boost::filesystem::path& path);
    // "<machine> <system name> <system version>" from uname; empty when uname fails.
    static std::string os();
};

}  // namespace korvo::plugin
