// A minimal host for the "ws" module's tests: initialises the session from a configuration file and runs its
// protocol on the main thread, as the host's worker job does. Run it as the executable of a host bundle in a
// temporary folder, so the session finds the bundle's modules folder.
//
// Usage: ws_host <config file> [break-listener]
// Prints every log record at once as "log\t<severity>\t<text>", then "run\treturned" when run() returns, or
// "error\t<what>" (first line) when initialisation or run() fails (exit code 3).
// With "break-listener", a second thread shuts the listening socket down for reading two seconds after run()
// began, so that every accept fails from then on, and prints "listener\tbroken".
#include "session/session.h"
#include "shared/config.h"
#include "shared/modules/protocol.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <QCoreApplication>

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

// The host ends through exit() from a connection thread with its modules loaded; leak reports would hide its answers.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

namespace logging = boost::log;

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints each record as it comes, so that nothing is lost when the process exits from another thread.
class Backend : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
public:
    void consume(const logging::record_view& record) {
        const auto severity = logging::extract<logging::trivial::severity_level>("Severity", record);
        const auto message = logging::extract<std::string>("Message", record);
        print(std::string("log\t") + logging::trivial::to_string(severity ? *severity : logging::trivial::info) + "\t" +
              (message ? *message : std::string()));
    }
};

// Shuts down every listening socket of the process for reading: accept() on it fails from then on.
void breakListeners() {
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t size = sizeof(listening);
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0) {
            ::shutdown(fd, SHUT_RD);
        }
    }
    print("listener\tbroken");
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    logging::core::get()->add_sink(
        boost::make_shared<logging::sinks::synchronous_sink<Backend>>(boost::make_shared<Backend>()));
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "break-listener")) {
        print("error\tusage: ws_host <config file> [break-listener]");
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
            print("error\tno protocol");
            return 3;
        }
        if (argc == 3) {
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                breakListeners();
            }).detach();
        }
        protocol->run();
        print("run\treturned");
    } catch (const std::exception& e) {
        const std::string what = e.what();
        print("error\t" + what.substr(0, what.find('\n')));
        return 3;
    }
    return 0;
}
