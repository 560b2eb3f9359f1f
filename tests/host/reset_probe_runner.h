#pragma once

#include "testsupport/files.h"
#include "testsupport/probe_run.h"

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>
#include <vector>

namespace korvo::plugin::testsupport {

// Runs the program with the arguments and the test process's environment, where the given variables replace or add
// to it; standard output and error go to the output file, then are read back.
ProbeRun runProbe(const boost::filesystem::path& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const boost::filesystem::path& output);

// The path as a path's stream form writes it: in double quotes, "&" before each '"' and '&'.
std::string quoted(const boost::filesystem::path& path);

}  // namespace korvo::plugin::testsupport
