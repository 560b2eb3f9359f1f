// The last error, message texts and time.
#include "boundary.h"
#include "exports.h"
#include "message_texts.h"
#include "text.h"
#include "time_util.h"

#include <sys/time.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

using namespace capi_standin;

namespace {

// Buffers FormatMessage allocated, so that LocalFree frees nothing else.
std::mutex allocationsMutex;
// An address stays here from its allocation in FormatMessage until LocalFree erases it. Access
// needs allocationsMutex.
std::set<void*> allocations;

}  // namespace

DWORD GetLastError(void) {
    return lastError();
}

void SetLastError(DWORD code) {
    // lastError gives a reference, so this assignment changes the very value that GetLastError
    // reads.
    lastError() = code;
}

DWORD FormatMessage(DWORD flags, const void* /*source*/, DWORD code, DWORD language, char* buffer, DWORD size,
                    va_list* /*arguments*/) {
    return guarded("FormatMessage", std::string(), DWORD(0), [&] {
        if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
            fail(ERROR_INVALID_PARAMETER, "only texts of the system table");
        }
        if (language != 0 && language != LANG_USER_DEFAULT) {
            fail(ERROR_NOT_SUPPORTED, "one language only");
        }
        const char* utf8 = messageText(code);
        if (utf8 == nullptr) {
            fail(ERROR_MR_MID_NOT_FOUND);
        }
        const std::string text = utf8ToCp1251(utf8) + "\r\n";
        if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
            auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
            if (copy == nullptr) {
                fail(NTE_NO_MEMORY);
            }
            std::memcpy(copy, text.c_str(), text.size() + 1);
            {
                std::lock_guard<std::mutex> lock(allocationsMutex);
                // Registered before the address reaches the caller, so that LocalFree cannot be
                // given a buffer it does not know yet.
                allocations.insert(copy);
            }
            // With this flag the buffer argument is really the address of the caller's char
            // pointer. Copying the bytes avoids a write through the wrong type, and the size
            // argument is not consulted.
            std::memcpy(buffer, &copy, sizeof copy);
        } else {
            // The size must cover the line end and the NUL, but the returned count leaves out the
            // NUL: a text of 10 characters needs 13 bytes and returns 12.
            if (size < text.size() + 1) {
                fail(ERROR_INSUFFICIENT_BUFFER);
            }
            std::memcpy(buffer, text.c_str(), text.size() + 1);
        }
        return static_cast<DWORD>(text.size());
    });
}

// Null is the result of success; on failure the caller gets the handle back, which is the value
// passed to guarded.
HLOCAL LocalFree(HLOCAL memory) {
    return guarded("LocalFree", std::string(), memory, [&] {
        if (memory == nullptr) {
            return HLOCAL(nullptr);
        }
        {
            std::lock_guard<std::mutex> lock(allocationsMutex);
            // Lookup and removal are one step under the lock, so of two threads freeing the same
            // address only one goes on to free it.
            if (allocations.erase(memory) == 0) {
                fail(ERROR_INVALID_HANDLE, "not a buffer of FormatMessage");
            }
        }
        // Has to follow the erase. Freed earlier, the address could be given to another
        // FormatMessage call, whose entry would then be erased instead.
        std::free(memory);
        return HLOCAL(nullptr);
    });
}

void GetSystemTime(SYSTEMTIME* time) {
    if (time == nullptr) {
        return;
    }
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm parts{};
    const std::time_t seconds = now.tv_sec;
    ::gmtime_r(&seconds, &parts);
    // The C library counts years from 1900 and months from 0, so December 2024 arrives as 124 and
    // 11. The weekday needs no shift, as both sides count Sunday as 0.
    time->year = static_cast<WORD>(parts.tm_year + 1900);
    time->month = static_cast<WORD>(parts.tm_mon + 1);
    time->dayOfWeek = static_cast<WORD>(parts.tm_wday);
    time->day = static_cast<WORD>(parts.tm_mday);
    time->hour = static_cast<WORD>(parts.tm_hour);
    time->minute = static_cast<WORD>(parts.tm_min);
    time->second = static_cast<WORD>(parts.tm_sec);
    // Cuts instead of rounding, so 999999 microseconds give 999 and never 1000.
    time->milliseconds = static_cast<WORD>(now.tv_usec / 1000);
}

BOOL SystemTimeToFileTime(SYSTEMTIME* time, FILETIME* out) {
    return guarded("SystemTimeToFileTime", std::string(), BOOL(0), [&] {
        if (time == nullptr || out == nullptr) {
            fail(ERROR_INVALID_PARAMETER);
        }
        // The weekday is not passed on, so a wrong one in the input has no effect.
        const CivilTime civil{time->year,   time->month,  time->day,         time->hour,
                              time->minute, time->second, time->milliseconds};
        if (!validCivil(civil)) {
            fail(ERROR_INVALID_PARAMETER, "not a valid date and time");
        }
        *out = toFileTime(fileTimeTicks(civil));
        return BOOL(1);
    });
}
