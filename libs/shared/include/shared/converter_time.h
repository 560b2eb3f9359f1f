#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/utility/string_view.hpp>

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <ctime>
#include <string>

// Sizes, durations, flags and moments as texts, and moments between seconds since 1970-01-01 00:00:00 UTC, ptime
// and Qt's dates. Date-range violations raise Boost.DateTime's range errors (std::out_of_range).
namespace korvo::plugin::converter {

// "N unit": the largest unit of b, KB, MB, GB, TB, PB (Russian names when `russian`) that fits, rounded half to even.
std::string to_size(std::int64_t size, bool russian);
// Days, hours and minutes that are not 0, then seconds: "1d1h1m1s", "-1m-30s".
std::string to_time(std::int64_t seconds);
// True for exactly "true", "TRUE" or "1".
bool to_bool(boost::string_view text);
inline bool to_bool(const char* text) {
    return to_bool(boost::string_view(text));
}
std::string to_bool(bool value);
// Whole seconds since 1970 as decimal text, truncated toward zero.
std::string to_duration(const boost::posix_time::ptime& value);
// The moment written by a Boost.DateTime time facet with `format`; each thread formats on its own stream.
std::string to_timestamp(const boost::posix_time::ptime& value, const std::string& format);
// The current local time as "dd.mm.yyyy, hh:mm:ss"; std::runtime_error when the clock has no local time.
std::string to_timestamp();

// 1970-01-01 00:00:00 plus `seconds`; moments before 1400 give -infinity, after 9999 +infinity.
boost::posix_time::ptime to_ptime_from_time_t_64(std::int64_t seconds);
boost::posix_time::ptime to_ptime(std::time_t seconds);
// Whole seconds since 1970, truncated toward zero; +infinity and not-a-date-time give 9223372036854,
// -infinity gives -9223372036854.
std::int64_t to_time_t_64(const boost::posix_time::ptime& value);
// Parsed by a Boost.DateTime time input facet with `format`; not-a-date-time when the text does not match.
boost::posix_time::ptime to_ptime(const std::string& text, const std::string& format);

// Seconds since 1970 of a Qt moment (milliseconds dropped); an invalid value raises a range error.
std::int64_t to_time_t(const QDateTime& value);
// Not-a-date-time for an invalid value.
boost::posix_time::ptime to_ptime(const QDateTime& value);
// The local date-time at 00:00:00 (`startOfDay`) or 23:59:59 of the date.
std::int64_t to_time_t(const QDate& date, bool startOfDay);
boost::posix_time::ptime to_ptime(const QDate& date, bool startOfDay);
// The moment in local time; special values and years outside 1400-9999 raise a range error.
QDateTime to_date_time(std::int64_t seconds);
QDateTime to_date_time(const boost::posix_time::ptime& value);
// The local date of 00:00:00 UTC on that date.
QDate to_date(const boost::gregorian::date& date);
// The date at 00:00:00, without any time-zone conversion.
boost::posix_time::ptime to_local_ptime(const QDate& date);

}  // namespace korvo::plugin::converter

namespace korvo::plugin {

// Creation time of a file as a UTC ptime in whole seconds; not-a-date-time when the file system does not keep it
// or nothing is there.
boost::posix_time::ptime birth_time(const boost::filesystem::path& path);
// Last modification time of a file, likewise.
boost::posix_time::ptime last_modified(const boost::filesystem::path& path);

}  // namespace korvo::plugin

namespace boost {

// The moment conversions above through lexical_cast; dates convert by year, month and day alone.
template <>
std::int64_t lexical_cast<std::int64_t, QDateTime>(const QDateTime& value);
template <>
posix_time::ptime lexical_cast<posix_time::ptime, QDateTime>(const QDateTime& value);
template <>
QDateTime lexical_cast<QDateTime, std::int64_t>(const std::int64_t& seconds);
template <>
QDate lexical_cast<QDate, gregorian::date>(const gregorian::date& date);
template <>
gregorian::date lexical_cast<gregorian::date, QDate>(const QDate& date);

}  // namespace boost
