/*
 * Overwrites the host's configuration, style, translation and token library files in a fixed
 * sequence. The helpers report a failed copy by throwing, so the first failure ends the sequence
 * and there is no status to check. Where a built-in resource is the source, it is written to the
 * user's file first and that file is then copied to the default one, so both get the same content.
 * The target files are overwritten without a backup.
 */
#include "environment_reset.h"

#include "process/exception.h"
#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/file_io.h"
#include "shared/path_registry.h"
#include "ui/gui_registry.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <cerrno>
#include <exception>
#include <vector>

namespace korvo::plugin::tools {

namespace fs = boost::filesystem;

namespace {

constexpr char localizationFileName[] = "localization.qm";

// The error number is taken as a system error code: either the value that io::copyFile returned or
// EIO.
[[noreturn]] void throwCopyError(const fs::path& source, const fs::path& target, int error) {
    KORVO_THROW(fs::filesystem_error("copy file", source, target,
                                     boost::system::error_code(error, boost::system::system_category())));
}

// A path that is not a regular file is reported under the fileNotFound code, with the path
// attached both as the error's value and as its Path_ detail.
[[noreturn]] void throwNotRegular(const fs::path& path) {
    exception::ApplicationException error(exception::ApplicationErrors::fileNotFound);
    exception::setValue(error, path.string());
    KORVO_THROW(error << exception::Path_(path.string()));
}

// Copies the bytes and permission bits of a regular file over the target: a symbolic link in the target's place is
// replaced, never written through, and the target is either untouched or complete.
void copyRegularFile(const fs::path& source, const fs::path& target) {
    const std::error_code error = io::copyFile(source, target);
    // This code from io::copyFile is taken to mean that the source is not a regular file, so it
    // gets its own exception; other errors keep their number.
    if (error == std::errc::invalid_argument) {
        throwNotRegular(source);
    }
    if (error) {
        throwCopyError(source, target, error.value());
    }
}

// Installs a built-in resource; a copy that fails stops the reset before anything is derived from the old file.
void copyResource(const fs::path& resource, const fs::path& target) {
    // copyResourceFile tells only success or failure, so EIO stands for whatever the cause was.
    if (!copyResourceFile(resource, target)) {
        throwCopyError(resource, target, EIO);
    }
}

// The given configuration file when it exists, is a regular file and reads as a configuration; else null.
boost::shared_ptr<format::Config> readGivenConfig(const fs::path& configFile) {
    // The status is read once and serves both tests. It follows symbolic links, so a link to a
    // regular file is accepted. A missing file gives null, but a directory throws.
    const fs::file_status status = fs::status(configFile);
    if (!fs::exists(status)) {
        return nullptr;
    }
    if (!fs::is_regular_file(status)) {
        throwNotRegular(configFile);
    }
    try {
        return tryConfigFile(configFile);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void resetConfigFiles(const fs::path& configFile) {
    const fs::path user = PathRegistry::userConfigFile();
    const fs::path fallback = PathRegistry::defaultConfigFile();
    // Both targets are copied from the given file itself, so the default configuration is replaced
    // along with the user's.
    if (!configFile.empty()) {
        copyRegularFile(configFile, user);
        copyRegularFile(configFile, fallback);
        BOOST_LOG_TRIVIAL(info) << "reset user config file: " << user << " from default config file: " << fallback;
        return;
    }
    const fs::path resource = PathRegistry::resourceConfigFile();
    BOOST_LOG_TRIVIAL(info) << "reset config file from resource: " << resource;
    copyResource(resource, user);
    copyRegularFile(user, fallback);
}

void resetStyleFiles() {
    const fs::path user = PathRegistry::userStyleFile();
    const fs::path fallback = PathRegistry::defaultStyleFile();
    copyResource(ui::GuiRegistry::instance().impl->style(), user);
    copyRegularFile(user, fallback);
    BOOST_LOG_TRIVIAL(info) << "reset user style file: " << user << " from default style file: " << fallback;
}

void resetLocalization() {
    const fs::path fallback = PathRegistry::defaultLocalizationFile();
    // A missing default translation is not an error; the user's file then stays as it is.
    if (fs::exists(fallback)) {
        const fs::path user = PathRegistry::userLocalizationFile();
        copyRegularFile(fallback, user);
        BOOST_LOG_TRIVIAL(info) << "reset user localization file: " << user
                                << " from default localization file: " << fallback;
    }
    const fs::path folder = fallback.parent_path();
    // Only the folder is tested here, so a folder without localization.qm makes the copy throw.
    if (fs::exists(folder)) {
        copyRegularFile(folder / localizationFileName, PathRegistry::thisDir() / localizationFileName);
    }
}

void copyTokenLibraries() {
    // All three folders first: one missing folder stops the step before anything is copied.
    const std::vector<fs::path> folders{PathRegistry::rutokenResourceDir(), PathRegistry::jacartaResourceDir(),
                                        PathRegistry::esmartResourceDir()};
    const fs::path target = PathRegistry::thisDir();
    for (const fs::path& folder : folders) {
        BOOST_LOG_TRIVIAL(info) << "copy token libs to: " << target << " from token resource dir: " << folder;
        // Entries are taken from the top level of each folder and land side by side in the target.
        // If two folders hold a file of the same name, the one from the later folder remains.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            copyRegularFile(entry.path(), target / entry.path().filename());
        }
    }
}

}  // namespace

void configureRuntimeEnvironment(const fs::path& configFile) {
    BOOST_LOG_TRIVIAL(info) << "process program option: config " << configFile;
    // The parsed configuration serves only as a test and is then discarded. The test has to come
    // before the first copy, since the steps below overwrite files and cannot be undone. An empty
    // path skips it because the built-in configuration is used.
    if (!configFile.empty() && !readGivenConfig(configFile)) {
        return;
    }
    resetConfigFiles(configFile);
    resetStyleFiles();
    resetLocalization();
    copyTokenLibraries();
}

}  // namespace korvo::plugin::tools
