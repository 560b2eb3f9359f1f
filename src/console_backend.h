#pragma once

#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/frontend_requirements.hpp>

#include <mutex>
#include <ostream>
#include <string>

namespace korvo::plugin::logger {

// The log's console copy, line by line in the order the lines come. A thread that finds another one writing leaves
// its line to that one, which writes whatever has come meanwhile in one piece before it returns: threads do not
// queue up behind one another's writes, and a busy host spends one write on many lines.
class ConsoleBackend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::concurrent_feeding> {
public:
    explicit ConsoleBackend(std::ostream& stream) : stream_(stream) {}

    void consume(const boost::log::record_view& record, const string_type& line);

private:
    std::ostream& stream_;
    std::mutex mutex_;
    std::string pending_;
    bool writing_ = false;
    // Only the writing thread touches it.
    std::string batch_;
};

}  // namespace korvo::plugin::logger
