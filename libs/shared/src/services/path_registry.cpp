/*
 * Works out where the application keeps its program files, resources and per-user data. Most
 * locations derive from two roots: the executable's folder, through thisDir(), and a folder under
 * HOME, through dataDir(), which is created when missing. Results are mostly held in
 * function-local statics, so they are computed on first use, with thread-safe initialisation, and
 * later changes on disk or to HOME go unnoticed. Some paths are checked and throw when the check
 * failed, while others are just joined and may name a file that does not exist. The current
 * configuration and style getters also install user copies from the defaults.
 */
#include "shared/path_registry.h"

#include "process/exception.h"
#include "shared/config_tools.h"
#include "shared/file_io.h"
#include "shared/path_constants.h"
#include "shared/platform.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <fstream>
#include <locale>
#include <stdexcept>
#include <string>

namespace korvo::plugin {

namespace fs = boost::filesystem;

namespace {

// An unset HOME throws while the caller's static is being initialised. That static then stays
// uninitialised, so the next call tries again, unlike a failed check, whose outcome is stored.
fs::path homeDir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        KORVO_THROW(std::logic_error("environment variable HOME is not set"));
    }
    return fs::path(home);
}

// A path computed once per process together with the outcome of its check, also taken once: a path that failed its
// check throws on every call, with the asking operation as the throw site.
struct CheckedPath {
    fs::path path;
    bool ok;

    const fs::path& orThrow(const char* text, const char* function) const {
        if (!ok) {
            // File and line are the same for every caller, so the function name passed in is what
            // tells the failing operation apart.
            boost::throw_exception(std::runtime_error(text), boost::source_location(__FILE__, __LINE__, function));
        }
        return path;
    }
};

// The check runs before the move, because path is left unspecified afterwards.
CheckedPath existing(fs::path path) {
    const bool ok = fs::exists(path);
    return {std::move(path), ok};
}

CheckedPath notEmpty(fs::path path) {
    // A missing path makes is_empty() itself throw a filesystem error, so ok is false just for a
    // path that exists and is empty.
    const bool ok = !fs::is_empty(path);
    return {std::move(path), ok};
}

// Creates missing parents too and returns the path, so the call can be nested in existing(). A
// creation error throws from here.
fs::path createFolder(const fs::path& folder) {
    if (!fs::exists(folder)) {
        fs::create_directories(folder);
    }
    return folder;
}

// Text up to the first line feed; empty when the file cannot be read.
std::string firstLine(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    std::string line;
    if (in) {
        std::getline(in, line);
    }
    return line;
}

}  // namespace

fs::path PathRegistry::executableFile() {
    static const fs::path result = boost::dll::program_location();
    return result;
}

fs::path PathRegistry::thisDir() {
    static const CheckedPath result = notEmpty(executableFile().parent_path());
    return result.orThrow("Не удалось получить путь к приложению", __func__);
}

// The last component is the executable's file name, so programs with different names keep separate
// data even for the same user.
fs::path PathRegistry::dataDir() {
    static const CheckedPath result =
        existing(createFolder(homeDir() / constant::applicationSupportDir / executableFile().filename()));
    return result.orThrow("Не удалось получить путь к dataDir", __func__);
}

// Asking for this folder also creates the data folder, because dataDir() runs first; tempDir() and
// dumpDir() work the same way.
fs::path PathRegistry::logDir() {
    static const CheckedPath result = existing(createFolder(dataDir() / constant::logDir));
    return result.orThrow("Не удалось получить путь к logDir", __func__);
}

fs::path PathRegistry::tempDir() {
    static const CheckedPath result = existing(createFolder(dataDir() / constant::tempDir));
    return result.orThrow("Не удалось получить путь к tempDir", __func__);
}

fs::path PathRegistry::dumpDir() {
    static const CheckedPath result = existing(createFolder(dataDir() / constant::dumpDir));
    return result.orThrow("Не удалось получить путь к dumpDir", __func__);
}

// Joins the path without checking the file, since currentConfigFile() must be able to name a copy
// that is not there yet. The style and database getters below likewise leave the check to their
// callers.
fs::path PathRegistry::userConfigFile() {
    static const fs::path result = dataDir() / constant::userConfigFile;
    return result;
}

fs::path PathRegistry::userStyleFile() {
    static const fs::path result = dataDir() / constant::userStyleFile;
    return result;
}

fs::path PathRegistry::databaseFile() {
    static const fs::path result = dataDir() / constant::databaseFile;
    return result;
}

fs::path PathRegistry::macosAgentPath() {
    // Lowering the case makes the search ignore how the folder is spelled; it covers the full data
    // path, not just the last component.
    const std::string folder = boost::algorithm::to_lower_copy(dataDir().string(), std::locale());
    const bool korvo = folder.find("korvo") != std::string::npos;
    return fs::path(constant::launchAgentsDir) / (korvo ? constant::korvoLaunchAgent : constant::tavrinLaunchAgent);
}

// The ".." stays in the result, so compare this path with others only after normalising it.
fs::path PathRegistry::libDir() {
    static const fs::path result = thisDir() / ".." / "lib";
    return result;
}

fs::path PathRegistry::tokenDir() {
    static const fs::path result = thisDir() / constant::tokenDir;
    return result;
}

// This and the following getters for files beside the executable do not test for existence; they
// fail only if thisDir() does.
fs::path PathRegistry::registerESmartFile() {
    static const fs::path result = thisDir() / constant::registerESmartFile;
    return result;
}

fs::path PathRegistry::rejectESmartFile() {
    static const fs::path result = thisDir() / constant::rejectESmartFile;
    return result;
}

fs::path PathRegistry::userLocalizationFile() {
    static const fs::path result = thisDir() / constant::userLocalizationFile;
    return result;
}

fs::path PathRegistry::defaultLocalizationFile() {
    static const fs::path result = thisDir() / constant::defaultLocalizationFile;
    return result;
}

fs::path PathRegistry::cache() {
    static const fs::path result = thisDir() / constant::cacheFile;
    return result;
}

fs::path PathRegistry::cryptoProResourceFile() {
    static const fs::path result = thisDir() / constant::cryptoProResourceDyLib;
    return result;
}

fs::path PathRegistry::modulesDir() {
    // The lambda lets the choice be made once, inside the static's initialisation. Without a
    // modules folder, the modules are expected beside the executable.
    static const CheckedPath result = existing([] {
        const fs::path candidate = thisDir() / constant::modulesDir;
        return fs::exists(candidate) ? candidate : thisDir();
    }());
    return result.orThrow("Не удалось получить путь к modulesDir", __func__);
}

// This is a file name pattern held as a path, such as "lib*.dylib" on macOS, and not a location to
// open.
fs::path PathRegistry::moduleFilter() {
    static const fs::path result = platform::moduleFilter();
    return result;
}

// Resources sit beside the executable's folder, not inside it: for a program in A/B, the search
// starts at A. An empty folder counts as a failure.
fs::path PathRegistry::resourcesDir() {
    static const CheckedPath result = notEmpty(thisDir().parent_path() / constant::macosResourcesDir);
    return result.orThrow("Не удалось получить путь к ресурсам", __func__);
}

fs::path PathRegistry::defaultConfigFile() {
    static const fs::path result = resourcesDir() / constant::defaultConfigFile;
    return result;
}

fs::path PathRegistry::defaultStyleFile() {
    static const fs::path result = resourcesDir() / constant::defaultStyleFile;
    return result;
}

// Returned straight from the constant, with no root added and no check made.
fs::path PathRegistry::resourceConfigFile() {
    return fs::path(constant::resourceConfigFile);
}

fs::path PathRegistry::currentConfigFile() {
    // An existing user copy is never touched here: the configuration normaliser brings it in line.
    static const CheckedPath result = existing([] {
        const fs::path path = userConfigFile();
        // The default is needed only when there is no user copy, so a missing default does no harm
        // once the copy exists.
        if (!fs::exists(path)) {
            const fs::path source = defaultConfigFile();
            if (!fs::exists(source)) {
                // Inside the lambda __func__ would be "operator()", so the name is written out.
                // Throwing here leaves the static unset, and a later call tries again.
                boost::throw_exception(std::runtime_error("Не удалось прочитать файл конфигурации"),
                                       boost::source_location(__FILE__, __LINE__, "currentConfigFile"));
            }
            // A failure leaves it for the check below to report.
            makeUserConfigFile();
        }
        return path;
    }());
    return result.orThrow("Не удалось прочитать файл конфигурации пользователя", __func__);
}

// The result is the negation of what io::copyFile returns; currentConfigFile() ignores it and
// checks for the file instead.
bool PathRegistry::makeUserConfigFile() {
    return !io::copyFile(defaultConfigFile(), userConfigFile());
}

fs::path PathRegistry::currentStyleFile() {
    // The first line is the style sheet's version mark: a user copy with another one is replaced.
    static const CheckedPath result = existing([] {
        const fs::path path = userStyleFile();
        const fs::path source = defaultStyleFile();
        // A missing user copy is settled first, so the marks are compared only when there is a
        // file to read. An unreadable file gives an empty mark, which differs from any non-empty
        // one.
        if (!fs::exists(path) || firstLine(source) != firstLine(path)) {
            tools::copyStyleFile(source, path);
        }
        return path;
    }());
    return result.orThrow("Не удалось прочитать файл стилей пользователя", __func__);
}

// The outcome of the check is kept for the life of the process: a resource file added after a
// failed call is not noticed until restart. The other token resource getters behave alike.
fs::path PathRegistry::rutokenResourceFile() {
    static const CheckedPath result = existing(thisDir() / constant::rutokenResourceDylib);
    return result.orThrow("Не удалось прочитать файл ресурсов rutoken", __func__);
}

fs::path PathRegistry::jacartaResourceFile() {
    static const CheckedPath result = existing(thisDir() / constant::jacartaResourceDylib);
    return result.orThrow("Не удалось прочитать файл ресурсов jacarta", __func__);
}

fs::path PathRegistry::esmartResourceFile() {
    static const CheckedPath result = existing(thisDir() / constant::esmartResourceDylib);
    return result.orThrow("Не удалось прочитать файл ресурсов esmart", __func__);
}

fs::path PathRegistry::rutokenResourceDir() {
    static const CheckedPath result = existing(thisDir() / constant::rutokenResourceDirMac);
    return result.orThrow("Не удалось получить путь к директории с ресурсами rutoken", __func__);
}

// Looked up under tokenDir(), as is the esmart folder, whereas the rutoken folder lies directly
// under thisDir().
fs::path PathRegistry::jacartaResourceDir() {
    static const CheckedPath result = existing(tokenDir() / constant::jacartaResourceDirMac);
    return result.orThrow("Не удалось получить путь к директории с ресурсами jacarta", __func__);
}

fs::path PathRegistry::esmartResourceDir() {
    static const CheckedPath result = existing(tokenDir() / constant::esmartResourceDirMacX86_64);
    return result.orThrow("Не удалось получить путь к директории с ресурсами esmart", __func__);
}

// Checks a fixed path that depends on neither the executable's folder nor HOME.
fs::path PathRegistry::system32Dir() {
    static const CheckedPath result = existing(constant::system32Dir);
    return result.orThrow("Не удалось получить путь к system32", __func__);
}

// This and the getters below return an empty path instead of throwing, so a caller must test for
// empty before using the result.
fs::path PathRegistry::cryptoApiResourceFile() {
    static const fs::path result;
    return result;
}

fs::path PathRegistry::cryptoApi2ResourceFile() {
    static const fs::path result;
    return result;
}

fs::path PathRegistry::kernel32ResourceFile() {
    static const fs::path result;
    return result;
}

fs::path PathRegistry::localKernel32ResourceFile() {
    static const fs::path result;
    return result;
}

fs::path PathRegistry::lumoraResourceFile() {
    static const fs::path result;
    return result;
}

fs::path PathRegistry::lumoraLocalResourceFile() {
    static const fs::path result;
    return result;
}

}  // namespace korvo::plugin
