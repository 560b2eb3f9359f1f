#pragma once

#include <string>

namespace korvo::plugin::testsupport {

// Writes one line to standard output and flushes it, so that nothing is lost when a probe is killed or exits.
void printLine(const std::string& line);
// From now on prints each Boost.Log record as "log\t<severity>\t<text>" the moment it is written.
void printLogRecords();

}  // namespace korvo::plugin::testsupport
