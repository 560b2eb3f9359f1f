#pragma once

#include <boost/filesystem/path.hpp>

namespace korvo::plugin {

// Where the system's folders and files are. Values are computed on first use and kept for the life of the process;
// a check that failed on the first call keeps failing (std::runtime_error) on every later call.
class PathRegistry {
public:
    PathRegistry() = delete;

    // The running executable and its folder.
    static boost::filesystem::path executableFile();
    static boost::filesystem::path thisDir();

    // Per-user data: HOME/./Library/Application Support/<executable name>, created on first use.
    static boost::filesystem::path dataDir();
    static boost::filesystem::path logDir();
    static boost::filesystem::path tempDir();
    static boost::filesystem::path dumpDir();
    static boost::filesystem::path userConfigFile();
    static boost::filesystem::path userStyleFile();
    static boost::filesystem::path databaseFile();

    // The launch agent of this edition, chosen from the data folder's name on every call.
    static boost::filesystem::path macosAgentPath();

    // Beside the executable.
    static boost::filesystem::path libDir();
    static boost::filesystem::path tokenDir();
    static boost::filesystem::path registerESmartFile();
    static boost::filesystem::path rejectESmartFile();
    static boost::filesystem::path userLocalizationFile();
    static boost::filesystem::path defaultLocalizationFile();
    static boost::filesystem::path cache();
    static boost::filesystem::path cryptoProResourceFile();
    static boost::filesystem::path modulesDir();
    static boost::filesystem::path moduleFilter();

    // Resources folder beside the executable's folder, and its defaults.
    static boost::filesystem::path resourcesDir();
    static boost::filesystem::path defaultConfigFile();
    static boost::filesystem::path defaultStyleFile();
    static boost::filesystem::path resourceConfigFile();

    // The user's copies, made from the defaults when missing (the style sheet also when its first line differs).
    static boost::filesystem::path currentConfigFile();
    static boost::filesystem::path currentStyleFile();
    // Makes the user's copy of the default configuration anew, as a first start does: the file is either what it
    // was or a complete copy. False when it could not be written.
    static bool makeUserConfigFile();

    // Token libraries and their resource folders.
    static boost::filesystem::path rutokenResourceFile();
    static boost::filesystem::path jacartaResourceFile();
    static boost::filesystem::path esmartResourceFile();
    static boost::filesystem::path rutokenResourceDir();
    static boost::filesystem::path jacartaResourceDir();
    static boost::filesystem::path esmartResourceDir();
    static boost::filesystem::path system32Dir();

    // Libraries of other platforms: empty paths here.
    static boost::filesystem::path cryptoApiResourceFile();
    static boost::filesystem::path cryptoApi2ResourceFile();
    static boost::filesystem::path kernel32ResourceFile();
    static boost::filesystem::path localKernel32ResourceFile();
    static boost::filesystem::path lumoraResourceFile();
    static boost::filesystem::path lumoraLocalResourceFile();
};

}  // namespace korvo::plugin
