#include "testsupport/free_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

namespace korvo::plugin::testsupport {
namespace {

namespace fs = boost::filesystem;
namespace ip = boost::asio::ip;

// The lowest port that the kernel hands out by itself (to bind(0) and outgoing connections); ports below it are
// taken only by whoever names them.
int ephemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 12000 ? low : 49152;
}

// Whether a server could listen there now, as the host does (reusing ports in TIME_WAIT).
bool canListen(std::uint16_t port) {
    boost::asio::io_context context;
    ip::tcp::acceptor acceptor(context);
    boost::system::error_code error;
    acceptor.open(ip::tcp::v4(), error);
    acceptor.set_option(ip::tcp::acceptor::reuse_address(true), error);
    acceptor.bind({ip::make_address("127.0.0.1"), port}, error);
    return !error;
}

}  // namespace

// A port of the window below the kernel's own range belongs to the process that holds its lock file (kept open to
// the end of the process, not inherited by children): suites that run at once never get the same port, and no
// connection of another program takes it between this choice and the listener's bind.
std::uint16_t freePort() {
    static std::mutex mutex;
    static unsigned taken = 0;
    const std::lock_guard<std::mutex> lock(mutex);
    const fs::path folder = fs::temp_directory_path() / "korvo-test-ports";
    boost::system::error_code ignored;
    fs::create_directories(folder, ignored);
    const int high = ephemeralLow();
    const int window = 10000;
    const int first = static_cast<int>((static_cast<unsigned>(::getpid()) * 7919u + taken * 101u) % window);
    for (int i = 0; i < window; ++i) {
        const auto port = static_cast<std::uint16_t>(high - window + (first + i) % window);
        const std::string file = (folder / std::to_string(port)).string();
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !canListen(port)) {
            ::close(fd);
            continue;
        }
        ++taken;
        return port;
    }
    throw std::runtime_error("no free port below " + std::to_string(high) + " whose lock in " + folder.string() +
                             " could be taken");
}

bool canConnect(std::uint16_t port) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
    return !error;
}

}  // namespace korvo::plugin::testsupport
