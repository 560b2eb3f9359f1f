/*
 * Supplies the Linux names of libraries, opens files with the desktop, and prepares memory and
 * Qt's environment. Opening a file goes to the installed opener if there is one, else to xdg-open;
 * the installed one is guarded by openerMutex.
 */
#include "shared/platform.h"

#include <boost/filesystem/operations.hpp>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace korvo::plugin::platform {

const std::string& moduleFilter() {
    static const std::string filter = "lib*.so";
    return filter;
}

const std::string& libraryExtension() {
    static const std::string extension = ".so";
    return extension;
}

// Without extern a const at namespace scope would be local to this file and could not be linked
// from others.
extern const wchar_t cryptoProLibraryName[] = L"libcapi20.so";

namespace {

constexpr const char* openerProgram = "xdg-open";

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
    if (::posix_spawnp(&pid, openerProgram, nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    // The child has to be waited for or it stays a zombie; a detached thread does so without
    // holding up the caller.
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
    // Called after the lock is released, so an opener may itself call setDesktopOpener.
    return opener ? opener(path) : spawnOpener(path);
}

DesktopOpener setDesktopOpener(DesktopOpener opener) {
    std::lock_guard<std::mutex> lock(openerMutex);
    return std::exchange(installedOpener(), std::move(opener));
}

void adviseLargeBuffer(void* data, std::size_t size) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Rounds the start up and the end down to 2 MiB, so the advice stays inside the buffer. A 6
    // MiB buffer at 3 MiB is advised from 4 to 8 MiB; a 2 MiB one there holds no whole page and is
    // skipped.
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + size) & ~(hugePage - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// Must run before the Qt GUI application is created, which reads these variables. An empty
// variable counts as unset.
void prepareGuiPlatform() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

}  // namespace korvo::plugin::platform
