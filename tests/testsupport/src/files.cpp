#include "testsupport/files.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

namespace korvo::plugin::testsupport {

namespace fs = boost::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary) << content;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

std::string pluginFileName(const std::string& name) {
    return "lib" + name + KORVO_PLUGIN_SUFFIX;
}

}  // namespace korvo::plugin::testsupport
