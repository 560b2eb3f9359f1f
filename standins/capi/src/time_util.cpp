/*
 * Converts between written times, civil dates and FILETIME ticks, which count 100-nanosecond steps
 * from 1601-01-01. Both text parsers go through parseDigits, which returns only dates that
 * validCivil accepts, so their results can go straight into fileTimeTicks. The two tick
 * conversions share a day count based on 1970 and shift it by the distance to 1601. Time zones
 * other than "Z" are not accepted.
 */
#include "time_util.h"

#include "failure.h"

namespace capi_standin {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long long daysFromCivil(long long year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

bool leapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; validCivil tests it before calling.
unsigned daysInMonth(int year, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// Text that ends too early gives nullopt, so parseDigits needs no length check of its own. Signs
// and blanks are refused.
std::optional<unsigned> digits(const std::string& text, std::size_t at, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// "YYYYMMDDHHMMSS" (or "YYMMDDHHMMSS" with a two-digit year) then optional fractions, then "Z".
std::optional<CivilTime> parseDigits(const std::string& text, bool fourDigitYear) {
    const std::size_t yearDigits = fourDigitYear ? 4 : 2;
    const auto year = digits(text, 0, yearDigits);
    const auto month = digits(text, yearDigits, 2);
    const auto day = digits(text, yearDigits + 2, 2);
    const auto hour = digits(text, yearDigits + 4, 2);
    const auto minute = digits(text, yearDigits + 6, 2);
    const auto second = digits(text, yearDigits + 8, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    std::size_t at = yearDigits + 10;
    // Only the four-digit form may carry fractions; in the two-digit form a "." fails the "Z" test
    // below.
    if (fourDigitYear && at < text.size() && text[at] == '.') {
        // Fractions of a second are dropped.
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
    }
    // The length is compared first, so text[at] is read only when it exists. Anything after the
    // "Z" is refused.
    if (at + 1 != text.size() || text[at] != 'Z') {
        return std::nullopt;
    }
    CivilTime time;
    // Two-digit years turn at 50: 49 is 2049 and 50 is 1950.
    time.year = fourDigitYear ? static_cast<int>(*year) : (*year < 50 ? 2000 : 1900) + static_cast<int>(*year);
    time.month = *month;
    time.day = *day;
    time.hour = *hour;
    time.minute = *minute;
    time.second = *second;
    if (!validCivil(time)) {
        return std::nullopt;
    }
    return time;
}

}  // namespace

// 1601 is where FILETIME starts and 30827 is the last year a Windows SYSTEMTIME allows. A leap
// second, written as 60, is refused.
bool validCivil(const CivilTime& time) {
    return time.year >= 1601 && time.year <= 30827 && time.month >= 1 && time.month <= 12 && time.day >= 1 &&
           time.day <= daysInMonth(time.year, time.month) && time.hour < 24 && time.minute < 60 && time.second < 60 &&
           time.millisecond < 1000;
}

// Expects a valid time: a year before 1601 would give a negative day count, which turns huge as an
// unsigned number. 1970-01-01 is day 134774, or 116444736000000000 ticks.
std::uint64_t fileTimeTicks(const CivilTime& time) {
    const long long days = daysFromCivil(time.year, time.month, time.day) - daysFromCivil(1601, 1, 1);
    const std::uint64_t seconds =
        static_cast<std::uint64_t>(days) * 86400ULL + time.hour * 3600ULL + time.minute * 60ULL + time.second;
    return seconds * kTicksPerSecond + time.millisecond * 10000ULL;
}

// Undoes fileTimeTicks; what is finer than a millisecond is cut off.
CivilTime civilFromTicks(std::uint64_t ticks) {
    const std::uint64_t seconds = ticks / kTicksPerSecond;
    long long days = static_cast<long long>(seconds / 86400) + daysFromCivil(1601, 1, 1);
    const std::uint64_t rest = seconds % 86400;
    // Civil date from days since 1970-01-01.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days gathered so far, so that dividing by 365 gives the right year even
    // on the last day of a leap year.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    CivilTime time;
    time.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Month index 0 is March, so 10 and 11 are January and February of the next civil year. Day
    // 306 of the year gives index 10 and day 1, which is 1 January, and the year goes up by one.
    time.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    time.year = static_cast<int>(static_cast<long long>(yearOfEra) + era * 400 + (time.month <= 2 ? 1 : 0));
    time.hour = static_cast<unsigned>(rest / 3600);
    time.minute = static_cast<unsigned>(rest / 60 % 60);
    time.second = static_cast<unsigned>(rest % 60);
    time.millisecond = static_cast<unsigned>(ticks % kTicksPerSecond / 10000);
    return time;
}

FILETIME toFileTime(std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::uint64_t ticksOf(const FILETIME& time) {
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return (static_cast<std::uint64_t>(time.high) << 32) | time.low;
}

CivilTime parseAsn1Time(const Tlv& time) {
    const std::string text(time.content, time.content + time.length);
    std::optional<CivilTime> parsed;
    // 0x17 is the ASN.1 UTCTime tag with a two-digit year, 0x18 GeneralizedTime with four digits.
    // Another tag leaves `parsed` empty and fails like malformed digits.
    if (time.tag == 0x17) {
        parsed = parseDigits(text, false);
    } else if (time.tag == 0x18) {
        parsed = parseDigits(text, true);
    }
    if (!parsed) {
        fail(CRYPT_E_ASN1_BADTAG, "malformed time");
    }
    return *parsed;
}

// Takes the same form as GeneralizedTime, such as "20240131120000Z", but returns nullopt where
// parseAsn1Time fails.
std::optional<CivilTime> parseTimeText(const std::string& text) {
    return parseDigits(text, true);
}

}  // namespace capi_standin
