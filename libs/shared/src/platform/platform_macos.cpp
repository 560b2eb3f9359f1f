#include "platform_internal.h"
#include "shared/platform.h"

#include <QTextCodec>

#include <crt_externs.h>
#include <poll.h>
#include <sys/socket.h>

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

namespace internal {

const char* desktopOpenerProgram() {
    return "/usr/bin/open";
}

char** environment() {
    return *_NSGetEnviron();
}

}  // namespace internal

// The macOS kernel promotes large pages on its own; it takes no hint for it.
void adviseLargeBuffer(void*, std::size_t) {}

// macOS has no POLLRDHUP: a readable socket whose next read would give no byte has been shut down by its peer. Bytes
// the peer sent before its shutdown hide it until they are read.
bool peerClosed(int socket) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLIN;
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return true;
    }
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// File names are UTF-8 on macOS whatever the locale codec.
void setLocaleCodec(const char* name) {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(name));
}

// The menu bar and window server are always there for a logged-in user.
void prepareGuiPlatform() {}

}  // namespace korvo::plugin::platform
