// A minimal host for the "ws" module's tests: initialises the session from a configuration file and runs its
// protocol on the main thread, as the host's worker job does. Run it as the executable of a host bundle in a
// temporary folder, so the session finds the bundle's modules folder.
//
// Usage: ws_host <config file> [break-listener | max-files=<n>]
// Prints every log record at once as "log\t<severity>\t<text>", then "run\treturned" when run() returns, or
// "error\t<what>" (first line) when initialisation or run() fails (exit code 3).
// With "break-listener", a second thread shuts the listening socket down for reading two seconds after run()
// began, so that every accept fails from then on, and prints "listener\tbroken". With "max-files=<n>", the process
// may hold at most n descriptors once its modules are loaded, and prints "files\t<number open>" before it limits.
#include "session/session.h"
#include "shared/config.h"
#include "shared/modules/protocol.h"
#include "testsupport/probe_output.h"

#include <boost/make_shared.hpp>

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

// The host ends with its modules loaded; leak reports would hide its answers.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

using korvo::plugin::testsupport::printLine;

// Shuts down every listening socket of the process for reading: accept() on it fails from then on.
void breakListeners() {
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t size = sizeof(listening);
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0) {
            ::shutdown(fd, SHUT_RD);
        }
    }
    printLine("listener\tbroken");
}

// Limits the descriptors of the process to `limit`, after telling how many are open.
void limitFiles(const std::string& limit) {
    int open = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        open += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    printLine("files\t" + std::to_string(open));
    const rlimit files{static_cast<rlim_t>(std::stoul(limit)), static_cast<rlim_t>(std::stoul(limit))};
    ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    korvo::plugin::testsupport::printLogRecords();
    const std::string option = argc == 3 ? argv[2] : "";
    const std::string maxFiles = "max-files=";
    if (argc != 2 && option != "break-listener" && option.rfind(maxFiles, 0) != 0) {
        printLine("error\tusage: ws_host <config file> [break-listener | max-files=<n>]");
        return 2;
    }
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    try {
        std::ifstream in(argv[1], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto session = korvo::plugin::Session::instance();
        session->init(boost::make_shared<korvo::plugin::format::Config>(
            korvo::plugin::json_dto::from_json<korvo::plugin::format::Config>(text)));
        korvo::plugin::module::IProtocol* protocol = session->protocol();
        if (protocol == nullptr) {
            printLine("error\tno protocol");
            return 3;
        }
        if (option.rfind(maxFiles, 0) == 0) {
            limitFiles(option.substr(maxFiles.size()));
        } else if (option == "break-listener") {
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                breakListeners();
            }).detach();
        }
        protocol->run();
        printLine("run\treturned");
    } catch (const std::exception& e) {
        const std::string what = e.what();
        printLine("error\t" + what.substr(0, what.find('\n')));
        return 3;
    }
    return 0;
}
