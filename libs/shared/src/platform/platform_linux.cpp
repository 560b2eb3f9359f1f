#include "platform_internal.h"
#include "shared/platform.h"

#include <QTextCodec>

#include <poll.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

extern "C" char** environ;

namespace korvo::plugin::platform {

const std::string& moduleFilter() {
    static const std::string filter = "lib*.so";
    return filter;
}

const std::string& libraryExtension() {
    static const std::string extension = ".so";
    return extension;
}

extern const wchar_t cryptoProLibraryName[] = L"libcapi20.so";

namespace internal {

const char* desktopOpenerProgram() {
    return "xdg-open";
}

char** environment() {
    return environ;
}

}  // namespace internal

void adviseLargeBuffer(void* data, std::size_t size) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + size) & ~(hugePage - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// Qt for Linux has no file-name codec of its own: the locale codec is it. File names are UTF-8 here.
void setLocaleCodec(const char*) {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

// Linux reports a peer's shutdown of its side at once, whatever it sent before.
bool peerClosed(int socket) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLRDHUP;
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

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
