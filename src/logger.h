#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/log/trivial.hpp>

namespace korvo::plugin::logger {

// Sets up the process-wide logging core: rotating files in the folder and, when asked, a copy on standard error,
// both through one sink of our own that formats each record once. Removes every sink added before, so a second call
// starts over. Qt's own messages go to the same sink as "qt: " lines. File lines below warning wait in a buffer for
// the next warning, a flush timer of the application (when there is one), the exit or an end by a signal, whichever
// comes first. From then on no log call throws.
void initialize(const boost::filesystem::path& folder, unsigned long rotationSize, unsigned int maxFiles,
                boost::log::trivial::severity_level level, bool console);

}  // namespace korvo::plugin::logger
