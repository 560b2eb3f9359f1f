#pragma once

#include <boost/log/attributes/attribute.hpp>
#include <boost/log/core/record_view.hpp>

#include <string>

namespace korvo::plugin::logger {

// The records' time stamp: the local date and time, as Boost's local clock gives it, but the C library's local time
// (which takes a process-wide lock) is asked once per second and thread rather than for every record.
class LocalClock : public boost::log::attribute {
public:
    LocalClock();
};

// The two forms of a record's line, "<time> {<thread>} <<severity>>: <message>" for the console and
// "[<time>] {<thread>}: <message>" for the file, without the line end. Each part is formatted once, the time stamp's
// date and time of day once per second and thread; the texts are those of Boost's own formatters for these parts.
void formatLines(const boost::log::record_view& record, std::string* console, std::string& file);

}  // namespace korvo::plugin::logger
