// Runs path-registry operations in a fresh process, so that a test can choose HOME and the executable's place:
// the registry keeps its answers for the life of the process.
//
// Arguments, read in order:
//   call <operation>           prints "<operation>\tok\t<path>" or "<operation>\t<error kind>\t<what>"
//   parallel <operation> <n>   calls it from n threads at once and prints "<operation>\tparallel\t<answers>"
//   write <file> <text>        writes text to a file
//   remove <path>              removes a file or folder with everything in it
//   setenv <name> <value>      sets an environment variable
//   failwrite <n>              makes the n-th write of the product from now on fail (no space left)
#include "shared/file_io.h"
#include "shared/path_registry.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using korvo::plugin::PathRegistry;
using Operation = boost::filesystem::path (*)();

namespace {

// The names accepted after call and parallel, each with the registry function it stands for. The
// table is a local static, which C++ initialises once even when several threads arrive together,
// as the threads of parallel may do. A new registry operation has to be entered here before a test
// can call it.
const std::map<std::string, Operation>& operations() {
    static const std::map<std::string, Operation> table = {
        {"executableFile", &PathRegistry::executableFile},
        {"thisDir", &PathRegistry::thisDir},
        {"dataDir", &PathRegistry::dataDir},
        {"logDir", &PathRegistry::logDir},
        {"tempDir", &PathRegistry::tempDir},
        {"dumpDir", &PathRegistry::dumpDir},
        {"userConfigFile", &PathRegistry::userConfigFile},
        {"userStyleFile", &PathRegistry::userStyleFile},
        {"databaseFile", &PathRegistry::databaseFile},
        {"macosAgentPath", &PathRegistry::macosAgentPath},
        {"libDir", &PathRegistry::libDir},
        {"tokenDir", &PathRegistry::tokenDir},
        {"registerESmartFile", &PathRegistry::registerESmartFile},
        {"rejectESmartFile", &PathRegistry::rejectESmartFile},
        {"userLocalizationFile", &PathRegistry::userLocalizationFile},
        {"defaultLocalizationFile", &PathRegistry::defaultLocalizationFile},
        {"cache", &PathRegistry::cache},
        {"cryptoProResourceFile", &PathRegistry::cryptoProResourceFile},
        {"modulesDir", &PathRegistry::modulesDir},
        {"moduleFilter", &PathRegistry::moduleFilter},
        {"resourcesDir", &PathRegistry::resourcesDir},
        {"defaultConfigFile", &PathRegistry::defaultConfigFile},
        {"defaultStyleFile", &PathRegistry::defaultStyleFile},
        {"resourceConfigFile", &PathRegistry::resourceConfigFile},
        {"currentConfigFile", &PathRegistry::currentConfigFile},
        {"currentStyleFile", &PathRegistry::currentStyleFile},
        {"rutokenResourceFile", &PathRegistry::rutokenResourceFile},
        {"jacartaResourceFile", &PathRegistry::jacartaResourceFile},
        {"esmartResourceFile", &PathRegistry::esmartResourceFile},
        {"rutokenResourceDir", &PathRegistry::rutokenResourceDir},
        {"jacartaResourceDir", &PathRegistry::jacartaResourceDir},
        {"esmartResourceDir", &PathRegistry::esmartResourceDir},
        {"system32Dir", &PathRegistry::system32Dir},
        {"cryptoApiResourceFile", &PathRegistry::cryptoApiResourceFile},
        {"cryptoApi2ResourceFile", &PathRegistry::cryptoApi2ResourceFile},
        {"kernel32ResourceFile", &PathRegistry::kernel32ResourceFile},
        {"localKernel32ResourceFile", &PathRegistry::localKernel32ResourceFile},
        {"lumoraResourceFile", &PathRegistry::lumoraResourceFile},
        {"lumoraLocalResourceFile", &PathRegistry::lumoraLocalResourceFile},
    };
    return table;
}

// "ok\t<path>" or the kind of error and its text.
std::string answer(Operation operation) {
    // The order of the handlers matters: filesystem_error derives from system_error, and that from
    // std::runtime_error. With the base class first, each of them would be printed as
    // runtime_error and the tests could not tell them apart.
    try {
        return "ok\t" + operation().string();
    } catch (const boost::filesystem::filesystem_error& e) {
        return std::string("filesystem_error\t") + e.what();
    } catch (const boost::system::system_error& e) {
        return std::string("system_error\t") + e.what();
    } catch (const std::logic_error& e) {
        return std::string("logic_error\t") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error\t") + e.what();
    }
}

}  // namespace

// Commands run one after another in the same process, so what one of them changes, such as a file
// or a variable, is in place for the next. The exit code is 0 when all have run and 2 for an
// unknown command or a missing argument.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Each branch moves i past its own arguments and the loop steps over the command word. With
    // write, f, x, call, dataDir the write at index 0 adds 2, the loop adds 1, and call is found
    // at index 3.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& command = args[i];
        // Gives the argument at a distance from the command word and ends the process when the
        // list is too short, so the branches need no check of their own.
        const auto argument = [&](std::size_t offset) -> const std::string& {
            if (i + offset >= args.size()) {
                std::cerr << "missing argument of " << command << '\n';
                std::exit(2);
            }
            return args[i + offset];
        };
        if (command == "call") {
            const std::string& name = argument(1);
            // The name is looked up here, outside the try block of answer. An unknown one throws
            // out_of_range, which ends the probe instead of being printed as a logic_error of the
            // registry.
            std::cout << name << '\t' << answer(operations().at(name)) << std::endl;
            i += 1;
        } else if (command == "parallel") {
            const std::string& name = argument(1);
            const int count = std::stoi(argument(2));
            // Sized before any thread starts: each thread then writes only its own element, and
            // the vector never grows under them, so no lock is needed.
            std::vector<std::string> answers(count);
            std::vector<std::thread> threads;
            for (int n = 0; n < count; ++n) {
                // n is captured by value because the loop goes on changing it while the thread
                // runs; name refers to an element of args, which outlives the join.
                threads.emplace_back([&answers, &name, n] { answers[n] = answer(operations().at(name)); });
            }
            for (auto& thread : threads) {
                thread.join();
            }
            // Eight equal answers leave one element and print 1, followed by that answer.
            // Different answers print a higher number and the first of them in sorted order. The
            // count has to be at least 1 for there to be one to print.
            const std::set<std::string> distinct(answers.begin(), answers.end());
            std::cout << name << "\tparallel\t" << distinct.size() << '\t' << *distinct.begin() << std::endl;
            i += 2;
        } else if (command == "write") {
            const boost::filesystem::path file = argument(1);
            // An output stream creates the file but no folders, so the parents are made first.
            boost::filesystem::create_directories(file.parent_path());
            // The stream is a temporary that closes at the end of the statement, so the text is in
            // the file before the next command runs.
            std::ofstream(file.string(), std::ios::binary) << argument(2);
            i += 2;
        } else if (command == "remove") {
            // A path that does not exist is no error here.
            boost::filesystem::remove_all(argument(1));
            i += 1;
        } else if (command == "setenv") {
            ::setenv(argument(1).c_str(), argument(2).c_str(), 1);
            i += 2;
        } else if (command == "failwrite") {
            korvo::plugin::io::setWriteFault({std::stoul(argument(1))});
            i += 1;
        } else {
            std::cerr << "unknown command " << command << '\n';
            return 2;
        }
    }
    return 0;
}
