/*
 * Prints tab-separated lines to standard output, log records among them as "log", severity and
 * text, the form probeLogs takes apart.
 */
#include "testsupport/probe_output.h"

#include "record_sink.h"

#include <cstdio>

namespace korvo::plugin::testsupport {

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe or file is buffered; flushing shows each line at once.
    std::fflush(stdout);
}

void printLogRecords() {
    internal::addRecordSink([](boost::log::trivial::severity_level severity, const std::string& text) {
        printLine(std::string("log\t") + boost::log::trivial::to_string(severity) + "\t" + text);
    });
}

}  // namespace korvo::plugin::testsupport
