#include "reset_probe_runner.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace korvo::plugin::testsupport {

namespace fs = boost::filesystem;

std::vector<std::string> ProbeRun::logs() const {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        if (line.compare(0, first, "log") == 0 && second != std::string::npos) {
            result.push_back(line.substr(second + 1));
        }
    }
    return result;
}

std::vector<std::string> ProbeRun::values(const std::string& key) const {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        if (line.compare(0, key.size() + 1, key + "\t") == 0) {
            result.push_back(line.substr(key.size() + 1));
        }
    }
    return result;
}

std::string ProbeRun::value(const std::string& key) const {
    const auto all = values(key);
    return all.size() == 1 ? all.front() : "<" + std::to_string(all.size()) + " values>";
}

ProbeRun runProbe(const fs::path& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const fs::path& output) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry(*variable);
        if (environment.count(entry.substr(0, entry.find('='))) == 0) {
            variables.push_back(entry);
        }
    }
    for (const auto& [name, value] : environment) {
        variables.push_back(name + "=" + value);
    }
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& item : argvText) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& item : variables) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProbeRun result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << spawned;
        return result;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::istringstream in(readFile(output));
    for (std::string line; std::getline(in, line);) {
        result.lines.push_back(line);
    }
    return result;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary | std::ios::trunc) << content;
}

std::string quoted(const fs::path& path) {
    std::string result = "\"";
    for (const char c : path.string()) {
        if (c == '"' || c == '&') {
            result += '&';
        }
        result += c;
    }
    return result + "\"";
}

}  // namespace korvo::plugin::testsupport
