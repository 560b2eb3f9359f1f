/*
 * Stamps records with the local time and turns them into text. The clock makes the time value for
 * a record; formatLines later extracts it with the thread id and message, builds the file line
 * first and cuts the console line's time and thread from it. The append helpers add to the end of
 * the caller's string, so call order is text order. Clock, time text and thread text keep their
 * last result per thread, so these caches need no lock.
 */
#include "log_line.h"

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/time_formatters.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/expressions/keyword.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/trivial.hpp>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>

namespace korvo::plugin::logger {
namespace {

namespace logging = boost::log;
namespace pt = boost::posix_time;
using ThreadId = logging::attributes::current_thread_id::value_type;

// Converts to local time when the second differs from this thread's last one, also after the clock
// is set back, and adds the current microseconds to the kept value.
class ClockImpl : public logging::attribute::impl {
public:
    logging::attribute_value get_value() override {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        thread_local time_t second = std::numeric_limits<time_t>::min();
        thread_local pt::ptime local;
        if (now.tv_sec != second) {
            std::tm parts{};
            const time_t seconds = now.tv_sec;
            boost::date_time::c_time::localtime(&seconds, &parts);
            // std::tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 2 make
            // March 2024.
            local = pt::ptime(boost::gregorian::date(static_cast<unsigned short>(parts.tm_year + 1900),
                                                     static_cast<unsigned short>(parts.tm_mon + 1),
                                                     static_cast<unsigned short>(parts.tm_mday)),
                              pt::time_duration(parts.tm_hour, parts.tm_min, parts.tm_sec));
            // Set last, so that a conversion that throws is tried again by the next record.
            second = now.tv_sec;
        }
        return logging::attributes::make_attribute_value(local + pt::microseconds(now.tv_nsec / 1000));
    }
};

// Gathers the digits last first and copies them out backwards, after zeros up to the width: 7 with
// width 2 gives "07". A longer number is not cut. The value must not be negative, since its
// remainders would not map to digits.
void appendDigits(std::string& text, std::int64_t value, int width) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < static_cast<int>(sizeof(digits)));
    for (int pad = count; pad < width; ++pad) {
        text.push_back('0');
    }
    while (count > 0) {
        text.push_back(digits[--count]);
    }
}

// "%Y-%m-%d %H:%M:%S.%f", the text of the second kept from the last record of this thread in that second. The
// thread's caches have no destructors: records still come while the main thread's thread-local objects are destroyed
// at exit.
void appendTime(std::string& text, const pt::ptime& time) {
    if (time.is_special()) {
        text += pt::to_simple_string(time);
        return;
    }
    const pt::time_duration day = time.time_of_day();
    // Computed in 64 bits: a day number near 2.46 million times 86400 is beyond 32 bits.
    const std::int64_t second = static_cast<std::int64_t>(time.date().day_number()) * 86400 + day.total_seconds();
    thread_local std::int64_t cachedSecond = std::numeric_limits<std::int64_t>::min();
    thread_local char cached[32];
    thread_local std::size_t cachedLength = 0;
    if (second != cachedSecond) {
        const boost::gregorian::date::ymd_type date = time.date().year_month_day();
        std::string prefix;
        appendDigits(prefix, date.year, 4);
        prefix.push_back('-');
        appendDigits(prefix, date.month, 2);
        prefix.push_back('-');
        appendDigits(prefix, date.day, 2);
        prefix.push_back(' ');
        appendDigits(prefix, day.hours(), 2);
        prefix.push_back(':');
        appendDigits(prefix, day.minutes(), 2);
        prefix.push_back(':');
        appendDigits(prefix, day.seconds(), 2);
        prefix.push_back('.');
        // A four-digit year makes 20 characters, as in "2024-03-05 07:08:09."; the minimum keeps a
        // longer prefix inside the buffer.
        cachedLength = std::min(prefix.size(), sizeof cached);
        prefix.copy(cached, cachedLength);
        cachedSecond = second;
    }
    text.append(cached, cachedLength);
    // The padding keeps the fraction's value: with six digits, 42 microseconds must read 000042,
    // not 42.
    appendDigits(text, day.fractional_seconds(), pt::time_duration::num_fractional_digits());
}

// Boost's text of a thread id ("0x" and the hexadecimal digits), made once per thread.
void appendThread(std::string& text, const ThreadId& id) {
    thread_local ThreadId cachedId;
    thread_local char cached[40];
    thread_local std::size_t cachedLength = 0;
    // A zero length marks the empty cache, which a default id alone could not. The ids are
    // compared because the formatting thread need not be the one that made the record.
    if (cachedLength == 0 || !(id == cachedId)) {
        std::ostringstream stream;
        stream << id;
        const std::string made = stream.str();
        cachedLength = std::min(made.size(), sizeof cached);
        made.copy(cached, cachedLength);
        cachedId = id;
    }
    text.append(cached, cachedLength);
}

// A value outside the enumeration has no name, so its number is written instead.
void appendSeverity(std::string& text, logging::trivial::severity_level level) {
    if (const char* name = logging::trivial::to_string(level)) {
        text += name;
    } else {
        appendDigits(text, static_cast<int>(level), 0);
    }
}

}  // namespace

// The base class takes ownership of the implementation. This class adds no fields, so copying it
// into a plain attribute loses nothing.
LocalClock::LocalClock() : attribute(new ClockImpl()) {}

// Replaces what both strings held. A missing attribute leaves its place empty: without time and
// thread the file line starts "[] {}: ".
void formatLines(const logging::record_view& record, std::string* console, std::string& file) {
    const auto time = logging::extract<pt::ptime>("TimeStamp", record);
    const auto thread = logging::extract<ThreadId>("ThreadID", record);
    const auto message = record[logging::expressions::smessage];

    file.assign("[");
    if (time) {
        appendTime(file, *time);
    }
    file += "] {";
    // Offsets stay valid when the string reallocates. With a 26-character time this is 30, and the
    // console copies 30 - 4 = 26 characters from index 1, leaving out the bracket and "] {".
    const std::size_t threadBegin = file.size();
    if (thread) {
        appendThread(file, *thread);
    }
    const std::size_t threadEnd = file.size();
    file += "}: ";
    if (message) {
        file += *message;
    }
    if (console == nullptr) {
        return;
    }
    // The console form reuses the time and thread texts just made.
    console->assign(file, 1, threadBegin - 4);
    console->append(" {").append(file, threadBegin, threadEnd - threadBegin).append("} <");
    if (const auto severity = record[logging::trivial::severity]) {
        appendSeverity(*console, *severity);
    }
    console->append(">: ");
    if (message) {
        *console += *message;
    }
}

}  // namespace korvo::plugin::logger
