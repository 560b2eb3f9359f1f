#include "testsupport/probe_output.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <cstdio>

namespace korvo::plugin::testsupport {
namespace {

namespace logging = boost::log;

class Backend : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
public:
    void consume(const logging::record_view& record) {
        const auto severity = logging::extract<logging::trivial::severity_level>("Severity", record);
        const auto message = logging::extract<std::string>("Message", record);
        printLine(std::string("log\t") + logging::trivial::to_string(severity ? *severity : logging::trivial::info) +
                  "\t" + (message ? *message : std::string()));
    }
};

}  // namespace

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printLogRecords() {
    logging::core::get()->add_sink(
        boost::make_shared<logging::sinks::synchronous_sink<Backend>>(boost::make_shared<Backend>()));
}

}  // namespace korvo::plugin::testsupport
