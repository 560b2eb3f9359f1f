// Reads the current category and the user agent in a fresh process, so that a test can choose HOME and the
// executable's place: the path registry keeps its answers for the life of the process.
//
// Arguments, read in order:
//   category         prints "category\t<category>"
//   agent            prints "agent\t<user agent JSON>"
//   remove <path>    removes a file
#include <boost/filesystem/operations.hpp>

#include <iostream>
#include <string>

#include "shared/config_tools.h"
#include "shared/user_agent.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "category") {
            // Computed before printing, so a log line written meanwhile never splits the answer.
            const std::string category = korvo::plugin::tools::tryCurrentCategory();
            std::cout << "category\t" << category << std::endl;
        } else if (command == "agent") {
            const std::string agent = korvo::plugin::json_dto::to_json(korvo::plugin::UserAgent());
            std::cout << "agent\t" << agent << std::endl;
        } else if (command == "remove" && i + 1 < argc) {
            boost::filesystem::remove(argv[++i]);
        } else {
            std::cerr << "unknown command " << command << std::endl;
            return 2;
        }
    }
    return 0;
}
