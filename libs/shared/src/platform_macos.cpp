#include "shared/platform.h"

#include <boost/filesystem/operations.hpp>

#include <crt_externs.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

namespace korvo::plugin::platform {

const std::string& moduleFilter() {
    static const std::string filter = "lib*.dylib";
    return filter;
}

const std::string& libraryExtension() {
    static const std::string extension = ".dylib";
    return extension;
}

extern const wchar_t cryptoProLibraryName[] = L"libcapi20.dylib";

namespace {

constexpr const char* openerProgram = "/usr/bin/open";

std::mutex openerMutex;
DesktopOpener& installedOpener() {
    static DesktopOpener opener;
    return opener;
}

// Starts the desktop's opener on an absolute path (never taken for an option) and reaps it in the background.
bool spawnOpener(const std::string& path) {
    const std::string absolute = boost::filesystem::absolute(path).string();
    std::vector<char*> argv = {const_cast<char*>(openerProgram), const_cast<char*>(absolute.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, openerProgram, nullptr, nullptr, argv.data(), *_NSGetEnviron()) != 0) {
        return false;
    }
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

bool openWithDesktop(const std::string& path) {
    DesktopOpener opener;
    {
        std::lock_guard<std::mutex> lock(openerMutex);
        opener = installedOpener();
    }
    return opener ? opener(path) : spawnOpener(path);
}

DesktopOpener setDesktopOpener(DesktopOpener opener) {
    std::lock_guard<std::mutex> lock(openerMutex);
    return std::exchange(installedOpener(), std::move(opener));
}

// The macOS kernel promotes large pages on its own; it takes no hint for it.
void adviseLargeBuffer(void*, std::size_t) {}

// The menu bar and window server are always there for a logged-in user.
void prepareGuiPlatform() {}

}  // namespace korvo::plugin::platform
