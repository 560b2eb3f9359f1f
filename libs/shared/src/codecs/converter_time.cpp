/*
 * Converts moments between Qt, Boost.DateTime, whole seconds since 1970 and text, and renders
 * sizes, durations and booleans as text. Qt date-times and Boost times meet in seconds since 1970:
 * to_time_t and to_time_t_64 lead there, to_ptime_from_time_t_64 and to_date_time lead back.
 * Seconds outside the years 1400 to 9999 become an infinite ptime, while a Qt date outside them
 * raises bad_year. File times take the same path but end as not_a_date_time where others raise it.
 */
#include "shared/converter_time.h"

#include <boost/date_time/posix_time/posix_time_io.hpp>
#include <boost/throw_exception.hpp>

#include <QFileInfo>
#include <QString>
#include <QTime>

#include <array>
#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace korvo::plugin::converter {

namespace {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

struct SizeUnit {
    const char* english;
    const char* russian;
    int shift;
};

struct TimeUnit {
    const char* letter;
    std::int64_t seconds;
};

// Rows must stay in order of rising shift, since to_size stops climbing at the first unit that is
// too large. A unit is worth 2 to the power of its shift in bytes.
const std::array<SizeUnit, 6>& sizeUnits() {
    static const std::array<SizeUnit, 6> units{
        {{"b", "Б", 0}, {"KB", "КБ", 10}, {"MB", "МБ", 20}, {"GB", "ГБ", 30}, {"TB", "ТБ", 40}, {"PB", "ПБ", 50}}};
    return units;
}

// Largest unit first: to_time passes the remainder of each row on to the next.
const std::array<TimeUnit, 3>& timeUnits() {
    static const std::array<TimeUnit, 3> units{{{"d", 86400}, {"h", 3600}, {"m", 60}}};
    return units;
}

// Built on first use, so it is ready even for calls made while other statics are being set up.
const pt::ptime& epoch() {
    static const pt::ptime value(gr::date(1970, 1, 1));
    return value;
}

// The span of moments that Boost.DateTime dates can hold, in seconds since 1970.
constexpr std::int64_t firstSecond = -17987443200;  // 1400-01-01 00:00:00
constexpr std::int64_t lastSecond = 253402300799;   // 9999-12-31 23:59:59
// Stands for an infinite time. It lies beyond firstSecond and lastSecond with either sign, so
// to_ptime_from_time_t_64 turns it back into an infinity.
constexpr std::int64_t infiniteSeconds = 9223372036854;

// A Boost date from a Qt date, with the range checks of Boost's own constructor (which would wrap other years).
gr::date toBoostDate(const QDate& date) {
    // A null QDate has year 0 and is refused here as well.
    if (date.year() < 1400 || date.year() > 9999) {
        boost::throw_exception(gr::bad_year());
    }
    return gr::date(static_cast<unsigned short>(date.year()), static_cast<unsigned short>(date.month()),
                    static_cast<unsigned short>(date.day()));
}

}  // namespace

// Takes the largest unit not above the size and rounds to a whole number: 1536 bytes are 1.5 KB
// and give "2 KB", while 1048575 bytes are still below 1 MB and give "1024 KB". A negative size
// counts as 0.
std::string to_size(std::int64_t size, bool russian) {
    const auto& units = sizeUnits();
    const std::int64_t bytes = size < 0 ? 0 : size;
    std::size_t row = 0;
    while (row + 1 < units.size() && (std::int64_t{1} << units[row + 1].shift) <= bytes) {
        ++row;
    }
    const double number = static_cast<double>(bytes) / static_cast<double>(std::int64_t{1} << units[row].shift);
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", number);
    return std::string(text) + " " + (russian ? units[row].russian : units[row].english);
}

// Units with a count of 0 are left out, but the seconds are always written: 90061 gives "1d1h1m1s"
// and 3600 gives "1h0s". Division cuts toward zero, so -90 gives "-1m-30s".
std::string to_time(std::int64_t seconds) {
    std::string text;
    for (const auto& unit : timeUnits()) {
        const std::int64_t count = seconds / unit.seconds;
        if (count != 0) {
            text += std::to_string(count) + unit.letter;
            seconds %= unit.seconds;
        }
    }
    return text + std::to_string(seconds) + "s";
}

// The match is exact: "True", "yes" and empty text are false.
bool to_bool(boost::string_view text) {
    return text == "true" || text == "TRUE" || text == "1";
}

std::string to_bool(bool value) {
    return value ? "true" : "false";
}

std::string to_duration(const pt::ptime& value) {
    return std::to_string(to_time_t_64(value));
}

std::string to_timestamp(const pt::ptime& value, const std::string& format) {
    // The stream outlives the call, one for each thread, so the text and error flags of the
    // previous call must be cleared before it is used again.
    thread_local std::ostringstream stream;
    stream.str(std::string());
    stream.clear();
    // The locale owns the facet and deletes it with its last copy, so there is no delete here.
    stream.imbue(std::locale(std::locale::classic(), new pt::time_facet(format.c_str())));
    stream << value;
    return stream.str();
}

std::string to_timestamp() {
    const pt::ptime now = pt::microsec_clock::local_time();
    const gr::date day = now.date();
    const pt::time_duration time = now.time_of_day();
    char text[64];
    std::snprintf(text, sizeof text, "%02u.%02u.%u, %02ld:%02ld:%02ld", static_cast<unsigned>(day.day()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.year()),
                  static_cast<long>(time.hours()), static_cast<long>(time.minutes()),
                  static_cast<long>(time.seconds()));
    return text;
}

// Out of range is an answer here, not an error: the two tests leave only moments that a Boost date
// can hold for the addition below.
pt::ptime to_ptime_from_time_t_64(std::int64_t seconds) {
    if (seconds < firstSecond) {
        return pt::ptime(pt::neg_infin);
    }
    if (seconds > lastSecond) {
        return pt::ptime(pt::pos_infin);
    }
    return epoch() + pt::seconds(static_cast<long>(seconds));
}

pt::ptime to_ptime(std::time_t seconds) {
    return to_ptime_from_time_t_64(static_cast<std::int64_t>(seconds));
}

std::int64_t to_time_t_64(const pt::ptime& value) {
    if (value.is_neg_infinity()) {
        return -infiniteSeconds;
    }
    // Negative infinity is already dealt with, so this catches positive infinity and
    // not_a_date_time, which share one value.
    if (value.is_special()) {
        return infiniteSeconds;
    }
    const pt::time_duration since = value - epoch();
    // The fraction is cut toward zero: 1.9 s gives 1, and half a second before 1970 gives 0.
    return since.ticks() / pt::time_duration::ticks_per_second();
}

pt::ptime to_ptime(const std::string& text, const std::string& format) {
    std::istringstream stream(text);
    stream.imbue(std::locale(std::locale::classic(), new pt::time_input_facet(format)));
    pt::ptime value(pt::not_a_date_time);
    // A failed parse shows in the stream's state, which the return turns into not_a_date_time.
    // Text left over after the match is not looked at.
    stream >> value;
    return stream.fail() ? pt::ptime(pt::not_a_date_time) : value;
}

// Going through UTC makes the result independent of the zone the value is expressed in.
// Milliseconds are dropped.
std::int64_t to_time_t(const QDateTime& value) {
    const QDateTime utc = value.toUTC();
    const QTime time = utc.time();
    const pt::ptime moment(toBoostDate(utc.date()),
                           pt::hours(time.hour()) + pt::minutes(time.minute()) + pt::seconds(time.second()));
    return to_time_t_64(moment);
}

pt::ptime to_ptime(const QDateTime& value) {
    return value.isValid() ? to_ptime_from_time_t_64(to_time_t(value)) : pt::ptime(pt::not_a_date_time);
}

// The day is a day of the system's time zone; its last second, not the next midnight, stands for
// its end.
std::int64_t to_time_t(const QDate& date, bool startOfDay) {
    return to_time_t(QDateTime(date, startOfDay ? QTime(0, 0, 0) : QTime(23, 59, 59), Qt::LocalTime));
}

pt::ptime to_ptime(const QDate& date, bool startOfDay) {
    return date.isValid() ? to_ptime_from_time_t_64(to_time_t(date, startOfDay)) : pt::ptime(pt::not_a_date_time);
}

QDateTime to_date_time(std::int64_t seconds) {
    const pt::ptime moment = to_ptime_from_time_t_64(seconds);
    // Seconds out of range have no QDateTime. An infinite or missing ptime given to the overload
    // below ends here too, by way of infiniteSeconds.
    if (moment.is_special()) {
        boost::throw_exception(gr::bad_year());
    }
    const gr::date day = moment.date();
    const pt::time_duration time = moment.time_of_day();
    const QDateTime utc(
        QDate(day.year(), day.month(), day.day()),
        QTime(static_cast<int>(time.hours()), static_cast<int>(time.minutes()), static_cast<int>(time.seconds())),
        Qt::UTC);
    return utc.toLocalTime();
}

QDateTime to_date_time(const pt::ptime& value) {
    return to_date_time(to_time_t_64(value));
}

// The date is read as midnight UTC and the local day of that moment is returned, so in a zone
// behind UTC it is the day before.
QDate to_date(const gr::date& date) {
    return to_date_time(to_time_t_64(pt::ptime(date))).date();
}

// Midnight of the date as written, with no shift between zones.
pt::ptime to_local_ptime(const QDate& date) {
    return pt::ptime(toBoostDate(date));
}

}  // namespace korvo::plugin::converter

namespace korvo::plugin {

namespace {

// A time the file system does not keep, or one no date can hold, is no time.
boost::posix_time::ptime fileTime(const QDateTime& time) {
    // bad_year derives from std::out_of_range, so a year that toBoostDate refuses ends in the
    // return below.
    try {
        if (time.isValid()) {
            return converter::to_ptime_from_time_t_64(converter::to_time_t(time));
        }
    } catch (const std::out_of_range&) {
    }
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
}

QFileInfo fileInfo(const boost::filesystem::path& path) {
    return QFileInfo(QString::fromStdString(path.string()));
}

}  // namespace

boost::posix_time::ptime birth_time(const boost::filesystem::path& path) {
    return fileTime(fileInfo(path).birthTime());
}

boost::posix_time::ptime last_modified(const boost::filesystem::path& path) {
    return fileTime(fileInfo(path).lastModified());
}

}  // namespace korvo::plugin

namespace boost {

// Specialised so that lexical_cast calls the converter instead of writing the value to text and
// parsing it.
template <>
std::int64_t lexical_cast<std::int64_t, QDateTime>(const QDateTime& value) {
    return korvo::plugin::converter::to_time_t(value);
}

template <>
posix_time::ptime lexical_cast<posix_time::ptime, QDateTime>(const QDateTime& value) {
    return korvo::plugin::converter::to_ptime(value);
}

template <>
QDateTime lexical_cast<QDateTime, std::int64_t>(const std::int64_t& seconds) {
    return korvo::plugin::converter::to_date_time(seconds);
}

// Copies the calendar fields with no zone step, unlike to_date. An infinite or missing date has no
// fields to copy and becomes a null QDate.
template <>
QDate lexical_cast<QDate, gregorian::date>(const gregorian::date& date) {
    if (date.is_special()) {
        return QDate();
    }
    return QDate(date.year(), date.month(), date.day());
}

// Keeps the day unchanged too, but raises bad_year for a null date or a year outside 1400 to 9999.
template <>
gregorian::date lexical_cast<gregorian::date, QDate>(const QDate& date) {
    return korvo::plugin::converter::to_local_ptime(date).date();
}

}  // namespace boost
