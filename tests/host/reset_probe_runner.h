#pragma once

#include "testsupport/files.h"

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>
#include <vector>

namespace korvo::plugin::testsupport {

// One finished run of a probe program: its output lines and how it ended.
struct ProbeRun {
    std::vector<std::string> lines;
    int exitCode = -1;
    int signal = 0;

    // The texts of the "log\t<severity>\t<text>" lines, in order.
    std::vector<std::string> logs() const;
    // The values of the "<key>\t<value>" lines.
    std::vector<std::string> values(const std::string& key) const;
    // The one value of the key; a marker naming the count when there is not exactly one.
    std::string value(const std::string& key) const;
};

// Runs the program with the arguments and the test process's environment, where the given variables replace or add
// to it; standard output and error go to the output file, then are read back.
ProbeRun runProbe(const boost::filesystem::path& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const boost::filesystem::path& output);

// The path as a path's stream form writes it: in double quotes, "&" before each '"' and '&'.
std::string quoted(const boost::filesystem::path& path);

}  // namespace korvo::plugin::testsupport
