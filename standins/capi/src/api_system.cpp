// The last error, message texts and time.
#include "boundary.h"
#include "exports.h"
#include "message_texts.h"
#include "text.h"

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
std::set<void*> allocations;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long long daysFromCivil(long long year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

bool leapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysInMonth(unsigned year, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

}  // namespace

DWORD GetLastError(void) {
    return lastError();
}

void SetLastError(DWORD code) {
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
                allocations.insert(copy);
            }
            std::memcpy(buffer, &copy, sizeof copy);
        } else {
            if (size < text.size() + 1) {
                fail(ERROR_INSUFFICIENT_BUFFER);
            }
            std::memcpy(buffer, text.c_str(), text.size() + 1);
        }
        return static_cast<DWORD>(text.size());
    });
}

HLOCAL LocalFree(HLOCAL memory) {
    return guarded("LocalFree", std::string(), memory, [&] {
        if (memory == nullptr) {
            return HLOCAL(nullptr);
        }
        {
            std::lock_guard<std::mutex> lock(allocationsMutex);
            if (allocations.erase(memory) == 0) {
                fail(ERROR_INVALID_HANDLE, "not a buffer of FormatMessage");
            }
        }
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
    time->year = static_cast<WORD>(parts.tm_year + 1900);
    time->month = static_cast<WORD>(parts.tm_mon + 1);
    time->dayOfWeek = static_cast<WORD>(parts.tm_wday);
    time->day = static_cast<WORD>(parts.tm_mday);
    time->hour = static_cast<WORD>(parts.tm_hour);
    time->minute = static_cast<WORD>(parts.tm_min);
    time->second = static_cast<WORD>(parts.tm_sec);
    time->milliseconds = static_cast<WORD>(now.tv_usec / 1000);
}

BOOL SystemTimeToFileTime(SYSTEMTIME* time, FILETIME* out) {
    return guarded("SystemTimeToFileTime", std::string(), BOOL(0), [&] {
        if (time == nullptr || out == nullptr) {
            fail(ERROR_INVALID_PARAMETER);
        }
        const bool valid = time->year >= 1601 && time->year <= 30827 && time->month >= 1 && time->month <= 12 &&
                           time->day >= 1 && time->day <= daysInMonth(time->year, time->month) && time->hour < 24 &&
                           time->minute < 60 && time->second < 60 && time->milliseconds < 1000;
        if (!valid) {
            fail(ERROR_INVALID_PARAMETER, "not a valid date and time");
        }
        // 100-ns ticks since 1601-01-01 UTC.
        const long long days = daysFromCivil(time->year, time->month, time->day) - daysFromCivil(1601, 1, 1);
        const unsigned long long seconds = static_cast<unsigned long long>(days) * 86400ULL + time->hour * 3600ULL +
                                           time->minute * 60ULL + time->second;
        const unsigned long long ticks = seconds * 10000000ULL + time->milliseconds * 10000ULL;
        out->low = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
        out->high = static_cast<DWORD>(ticks >> 32);
        return BOOL(1);
    });
}
