#pragma once

#include <boost/log/sinks/sink.hpp>
#include <boost/log/trivial.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>

namespace korvo::plugin::testsupport::internal {

// Adds a sink to the logging core that hands each record's severity and text to `take` on the writing thread, and
// returns it for remove_sink.
boost::shared_ptr<boost::log::sinks::sink> addRecordSink(
    std::function<void(boost::log::trivial::severity_level, const std::string&)> take);

}  // namespace korvo::plugin::testsupport::internal
