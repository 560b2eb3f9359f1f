#pragma once

#include "testsupport/child_process.h"
#include "testsupport/files.h"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::testsupport {

// What a probe process printed: its answer lines ("<command>\t<value>") apart, and all of its output, log included.
struct ProbeOutput {
    std::vector<std::string> answers;
    std::string all;
};

// Runs the config-tools probe installed as <folder>/<name> with the given HOME, in a new session without a
// controlling terminal and with no input, as under launchd or in CI; output goes through files in the folder.
inline ProbeOutput runConfigToolsProbe(const boost::filesystem::path& folder, const std::string& name,
                                       const boost::filesystem::path& home, const std::vector<std::string>& args) {
    namespace fs = boost::filesystem;
    fs::create_directories(folder);
    const fs::path program = folder / name;
    if (!fs::exists(program)) {
        fs::copy_file(KORVO_CONFIG_TOOLS_PROBE, program);
    }
    const fs::path out = folder / (name + ".out");
    const fs::path err = folder / (name + ".err");
    ChildOptions streams;
    streams.output = out;
    streams.errorsToOutput = false;
    streams.errors = err;
    streams.noInput = true;
    streams.newSession = true;
    ChildProcess child;
    const int spawned = child.start(program, args, {{"HOME", home.string()}}, streams);
    EXPECT_EQ(spawned, 0);
    if (spawned == 0) {
        const int status = child.wait().raw;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe failed, status " << status;
    }
    ProbeOutput output;
    output.all = readFile(out) + readFile(err);
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);) {
        for (const char* command : {"category\t", "agent\t"}) {
            if (line.rfind(command, 0) == 0) {
                output.answers.push_back(line);
            }
        }
    }
    return output;
}

}  // namespace korvo::plugin::testsupport
