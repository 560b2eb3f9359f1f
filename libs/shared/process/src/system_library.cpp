// What the "System" category reads from the CryptoAPI provider library: its last error and the texts of its codes.
// This library opens the provider library itself and keeps it open until the process ends, so that a "System" error
// never calls into code that a plug-in unload has taken away (each deliverable has its own copy of the back end).
#include "system_library.h"

#include "shared/cp1251.h"
#include "shared/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>

namespace korvo::plugin::crypto::exception::internal {
namespace {

// The few types and flags of the provider library that the category calls, with the library's layouts.
using DWORD = std::uint32_t;
using HLOCAL = void*;
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100u;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200u;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000u;
constexpr DWORD LANG_USER_DEFAULT = 0x400u;

using LastErrorFunction = DWORD (*)();
using FormatMessageFunction = DWORD (*)(DWORD, const void*, DWORD, DWORD, char*, DWORD, va_list*);
using LocalFreeFunction = HLOCAL (*)(HLOCAL);

struct Library {
    LastErrorFunction lastError = nullptr;
    FormatMessageFunction formatMessage = nullptr;
    LocalFreeFunction localFree = nullptr;
};

std::mutex installMutex;
Library library;
std::atomic<bool> installed{false};

// The symbol under its name, else under the name with "A" appended, as the back end's loader binds it.
template <typename Function>
Function lookUp(void* handle, const std::string& name) {
    void* address = platform::librarySymbol(handle, name);
    if (address == nullptr) {
        address = platform::librarySymbol(handle, name + "A");
    }
    return reinterpret_cast<Function>(address);
}

const Library* current() {
    return installed.load(std::memory_order_acquire) ? &library : nullptr;
}

}  // namespace

void install(const std::string& path) {
    const std::lock_guard<std::mutex> lock(installMutex);
    if (installed.load(std::memory_order_relaxed)) {
        return;
    }
    // Never closed: "System" errors may be made until the very end of the process.
    void* handle = platform::openLibrary(path);
    if (handle == nullptr) {
        // The back end's own loader reports why the library does not open.
        platform::libraryError();
        return;
    }
    library.lastError = lookUp<LastErrorFunction>(handle, "GetLastError");
    library.formatMessage = lookUp<FormatMessageFunction>(handle, "FormatMessage");
    library.localFree = lookUp<LocalFreeFunction>(handle, "LocalFree");
    // A missing symbol leaves an error pending, which the back end's loader would take for one of its own.
    platform::libraryError();
    installed.store(true, std::memory_order_release);
}

std::uint32_t lastError() {
    const Library* found = current();
    return found != nullptr && found->lastError != nullptr ? found->lastError() : 0;
}

std::string message(int code) {
    const Library* found = current();
    if (found == nullptr || found->formatMessage == nullptr) {
        return {};
    }
    try {
        // The library allocates the text; it is given back on every path.
        struct Text {
            LocalFreeFunction localFree;
            char* data = nullptr;
            ~Text() {
                if (data != nullptr && localFree != nullptr) {
                    localFree(data);
                }
            }
        } buffer{found->localFree};
        const DWORD length = found->formatMessage(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
            static_cast<DWORD>(code), LANG_USER_DEFAULT, reinterpret_cast<char*>(&buffer.data), 0, nullptr);
        std::string text = length > 0 && buffer.data != nullptr ? std::string(buffer.data, length) : std::string();
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return cp1251::to_utf8_skipping(text);
    } catch (...) {
        // The category reads this while an error is being made: no second error in its place.
        return {};
    }
}

}  // namespace korvo::plugin::crypto::exception::internal
