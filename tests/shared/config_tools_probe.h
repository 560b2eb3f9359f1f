#pragma once

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace korvo::plugin::testsupport {

// What a probe process printed: its answer lines ("<command>\t<value>") apart, and all of its output, log included.
struct ProbeOutput {
    std::vector<std::string> answers;
    std::string all;
};

inline std::string readWholeFile(const boost::filesystem::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string(*variable).rfind("HOME=", 0) != 0) {
            environment.emplace_back(*variable);
        }
    }
    environment.push_back("HOME=" + home.string());
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argvText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : environment) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    const fs::path out = folder / (name + ".out");
    const fs::path err = folder / (name + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    int status = 0;
    if (spawned == 0) {
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe failed, status " << status;
    }
    ProbeOutput output;
    output.all = readWholeFile(out) + readWholeFile(err);
    std::istringstream lines(readWholeFile(out));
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
