/*
 * Converts between FILETIME, which counts 100-nanosecond ticks from 1601, and boost ptime by way
 * of 64-bit Unix seconds.
 */
#include "wincrypt/filetime_converter.h"

#include "shared/converter_time.h"

#include <cstdint>

namespace korvo::plugin::wincrypt::filetime {
namespace {

constexpr std::uint64_t ticksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epochDifference = 11644473600;

}  // namespace

boost::posix_time::ptime to_ptime(const FILETIME& time) {
    // The division below drops any part of a second: 10000000 and 19999999 ticks both count as 1.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.high) << 32) | time.low;
    return plugin::converter::to_ptime_from_time_t_64(static_cast<std::int64_t>(ticks / ticksPerSecond) -
                                                      epochDifference);
}

FILETIME to_filetime(const boost::posix_time::ptime& time) {
    // The epoch shift comes before the scaling: Unix time 0 becomes 11644473600 * 10000000 =
    // 116444736000000000 ticks.
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(plugin::converter::to_time_t_64(time) + epochDifference) * ticksPerSecond;
    FILETIME result;
    result.low = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    result.high = static_cast<DWORD>(ticks >> 32);
    return result;
}

}  // namespace korvo::plugin::wincrypt::filetime
