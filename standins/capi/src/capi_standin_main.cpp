// capi-standin: runs one control command of the CryptoAPI stand-in, so that scripts and end-to-end tests can
// provision containers, certificates and stores without writing C.
//   capi-standin [--input=<file>|--input=-] <verb> [key=value...]
// Values are taken as written (the program escapes blanks and "=" for the command line); `input` comes from the
// file or standard input; the output goes to standard output, a failure's reason to standard error.
#include "exports.h"
#include "text.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace capi_standin;

namespace {

std::string word(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        return argument;
    }
    return argument.substr(0, equals + 1) + percentEncode(argument.substr(equals + 1));
}

bool readInput(const std::string& source, std::string& input) {
    if (source == "-") {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream file(source, std::ios::binary);
    if (!file) {
        return false;
    }
    input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input;
    bool haveInput = false;
    std::string command;
    std::string verb;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (command.empty() && argument.rfind("--input=", 0) == 0) {
            if (!readInput(argument.substr(8), input)) {
                std::fprintf(stderr, "capi-standin: cannot read %s\n", argument.c_str() + 8);
                return 2;
            }
            haveInput = true;
            continue;
        }
        if (command.empty()) {
            verb = argument;
        }
        command += (command.empty() ? "" : " ") + (command.empty() ? argument : word(argument));
    }
    if (command.empty()) {
        std::fprintf(stderr, "usage: capi-standin [--input=<file>|--input=-] <verb> [key=value...]\n");
        return 2;
    }
    std::size_t length = 0;
    const void* data = haveInput ? input.data() : nullptr;
    std::uint32_t code = capi_standin_control(command.c_str(), data, input.size(), nullptr, &length);
    std::string output(length, '\0');
    code = capi_standin_control(command.c_str(), data, input.size(), output.data(), &length);
    output.resize(length);
    if (code != 0) {
        // The verb alone: the rest of the command may hold a PIN.
        std::fprintf(stderr, "capi-standin: %s failed (0x%08X): %s", verb.c_str(), code, output.c_str());
        return 1;
    }
    std::fwrite(output.data(), 1, output.size(), stdout);
    return 0;
}
