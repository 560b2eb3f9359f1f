#include "shared/path_registry.h"

#include "shared/exception.h"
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

fs::path homeDir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        KORVO_THROW(std::logic_error("environment variable HOME is not set"));
    }
    return fs::path(home);
}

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

// Copies source over target through a temporary file in target's folder, so that target is always either what it
// was before or a complete copy, never a truncated one. A failure leaves it for the caller's check to report.
void copyFile(const fs::path& source, const fs::path& target) {
    std::ifstream in(source.string(), std::ios::binary);
    if (!in) {
        return;
    }
    boost::system::error_code ignored;
    const fs::path temporary = target.parent_path() / fs::unique_path(target.filename().string() + ".%%%%%%%%.tmp");
    bool complete = false;
    {
        std::ofstream out(temporary.string(), std::ios::binary | std::ios::trunc);
        char block[4096];
        while (out) {
            in.read(block, sizeof block);
            if (in.gcount() > 0) {
                out.write(block, in.gcount());
            }
            if (!in) {
                break;
            }
        }
        out.close();
        complete = out && !in.bad() && in.eof();
    }
    if (complete) {
        fs::rename(temporary, target, ignored);
        complete = !ignored;
    }
    if (!complete) {
        fs::remove(temporary, ignored);
    }
}

}  // namespace

fs::path PathRegistry::executableFile() {
    static const fs::path result = boost::dll::program_location();
    return result;
}

fs::path PathRegistry::thisDir() {
    static const fs::path result = executableFile().parent_path();
    static const bool empty = fs::is_empty(result);
    if (empty) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к приложению"));
    }
    return result;
}

fs::path PathRegistry::dataDir() {
    static const fs::path result =
        createFolder(homeDir() / constant::applicationSupportDir / executableFile().filename());
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к dataDir"));
    }
    return result;
}

fs::path PathRegistry::logDir() {
    static const fs::path result = createFolder(dataDir() / constant::logDir);
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к logDir"));
    }
    return result;
}

fs::path PathRegistry::tempDir() {
    static const fs::path result = createFolder(dataDir() / constant::tempDir);
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к tempDir"));
    }
    return result;
}

fs::path PathRegistry::dumpDir() {
    static const fs::path result = createFolder(dataDir() / constant::dumpDir);
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к dumpDir"));
    }
    return result;
}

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
    const std::string folder = boost::algorithm::to_lower_copy(dataDir().string(), std::locale());
    const bool korvo = folder.find("korvo") != std::string::npos;
    return fs::path(constant::launchAgentsDir) / (korvo ? constant::korvoLaunchAgent : constant::tavrinLaunchAgent);
}

fs::path PathRegistry::libDir() {
    static const fs::path result = thisDir() / ".." / "lib";
    return result;
}

fs::path PathRegistry::tokenDir() {
    static const fs::path result = thisDir() / constant::tokenDir;
    return result;
}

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
    static const fs::path result = [] {
        const fs::path candidate = thisDir() / constant::modulesDir;
        return fs::exists(candidate) ? candidate : thisDir();
    }();
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к modulesDir"));
    }
    return result;
}

fs::path PathRegistry::moduleFilter() {
    static const fs::path result = platform::moduleFilter();
    return result;
}

fs::path PathRegistry::resourcesDir() {
    static const fs::path result = thisDir().parent_path() / constant::macosResourcesDir;
    static const bool empty = fs::is_empty(result);
    if (empty) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к ресурсам"));
    }
    return result;
}

fs::path PathRegistry::defaultConfigFile() {
    static const fs::path result = resourcesDir() / constant::defaultConfigFile;
    return result;
}

fs::path PathRegistry::defaultStyleFile() {
    static const fs::path result = resourcesDir() / constant::defaultStyleFile;
    return result;
}

fs::path PathRegistry::resourceConfigFile() {
    return fs::path(constant::resourceConfigFile);
}

fs::path PathRegistry::currentConfigFile() {
    // An existing user copy is never touched here: the configuration normaliser brings it in line.
    static const fs::path result = [] {
        const fs::path path = userConfigFile();
        if (!fs::exists(path)) {
            const fs::path source = defaultConfigFile();
            if (!fs::exists(source)) {
                boost::throw_exception(std::runtime_error("Не удалось прочитать файл конфигурации"),
                                       boost::source_location(__FILE__, __LINE__, "currentConfigFile"));
            }
            copyFile(source, path);
        }
        return path;
    }();
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось прочитать файл конфигурации пользователя"));
    }
    return result;
}

fs::path PathRegistry::currentStyleFile() {
    // The first line is the style sheet's version mark: a user copy with another one is replaced.
    static const fs::path result = [] {
        const fs::path path = userStyleFile();
        const fs::path source = defaultStyleFile();
        if (!fs::exists(path) || firstLine(source) != firstLine(path)) {
            copyFile(source, path);
        }
        return path;
    }();
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось прочитать файл стилей пользователя"));
    }
    return result;
}

fs::path PathRegistry::rutokenResourceFile() {
    static const fs::path result = thisDir() / constant::rutokenResourceDylib;
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось прочитать файл ресурсов rutoken"));
    }
    return result;
}

fs::path PathRegistry::jacartaResourceFile() {
    static const fs::path result = thisDir() / constant::jacartaResourceDylib;
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось прочитать файл ресурсов jacarta"));
    }
    return result;
}

fs::path PathRegistry::esmartResourceFile() {
    static const fs::path result = thisDir() / constant::esmartResourceDylib;
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось прочитать файл ресурсов esmart"));
    }
    return result;
}

fs::path PathRegistry::rutokenResourceDir() {
    static const fs::path result = thisDir() / constant::rutokenResourceDirMac;
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к директории с ресурсами rutoken"));
    }
    return result;
}

fs::path PathRegistry::jacartaResourceDir() {
    static const fs::path result = tokenDir() / constant::jacartaResourceDirMac;
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к директории с ресурсами jacarta"));
    }
    return result;
}

fs::path PathRegistry::esmartResourceDir() {
    static const fs::path result = tokenDir() / constant::esmartResourceDirMacX86_64;
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к директории с ресурсами esmart"));
    }
    return result;
}

fs::path PathRegistry::system32Dir() {
    static const fs::path result = constant::system32Dir;
    static const bool exists = fs::exists(result);
    if (!exists) {
        KORVO_THROW(std::runtime_error("Не удалось получить путь к system32"));
    }
    return result;
}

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
