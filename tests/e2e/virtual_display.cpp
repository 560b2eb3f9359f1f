#include "virtual_display.h"

#include "testsupport/files.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvo::plugin::e2e {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

// The title of the host's PIN dialog.
constexpr char pinDialogTitle[] = "^KorvoPlugin$";

// Reads what the server writes to its -displayfd descriptor: its display number and a newline once it accepts
// connections. Empty when it closes the pipe first (it ended) or the deadline passes.
std::string readDisplayNumber(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string text;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return {};
        }
        char buffer[16];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return {};
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.find('\n') != std::string::npos) {
            return text.substr(0, text.find('\n'));
        }
    }
}

}  // namespace

// Suites run side by side (ctest -j), each with its server. Numbers another server holds (its lock file or socket is
// there) are passed over; of two servers that start on one number at once only one can listen (the abstract socket
// settles it), the other ends at once and we try the next number. The server says on its -displayfd pipe when it
// accepts connections (and then takes no lock file), so nothing waits on a socket that a server still ending may
// leave behind. Under setpriv's parent-death signal the server ends with the test, also when the test is killed.
VirtualDisplay::VirtualDisplay() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int number = 1000 + static_cast<int>(::getpid() % 20000);
    for (int tries = 0; tries < 20 && name_.empty() && std::chrono::steady_clock::now() < deadline;
         ++tries, number += 13) {
        const std::string suffix = std::to_string(number);
        if (fs::exists("/tmp/.X11-unix/X" + suffix) || fs::exists("/tmp/.X" + suffix + "-lock")) {
            continue;
        }
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for the X server");
        }
        testsupport::ChildOptions options(folder_.path() / "xvfb.log");
        options.noInput = true;
        options.passDescriptor = pipe[1];
        const int started = server_.start("/usr/bin/setpriv",
                                          {"--pdeathsig", "TERM", "/usr/bin/Xvfb", ":" + suffix, "-displayfd", "3",
                                           "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                                          {}, options);
        ::close(pipe[1]);
        const std::string announced = started == 0 ? readDisplayNumber(pipe[0], deadline) : std::string();
        ::close(pipe[0]);
        if (announced == suffix) {
            name_ = ":" + suffix;
        } else {
            stop();
        }
    }
    if (name_.empty()) {
        throw std::runtime_error("no X server started: " + testsupport::readFile(folder_.path() / "xvfb.log"));
    }
}

VirtualDisplay::~VirtualDisplay() {
    stop();
}

// Ends the server with SIGTERM, on which it removes its socket; SIGKILL when it does not end.
void VirtualDisplay::stop() {
    if (server_.running()) {
        ::kill(server_.pid(), SIGTERM);
        if (!server_.wait(5s)) {
            server_.kill();
        }
    }
}

std::string VirtualDisplay::xdotool(const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds deadline) const {
    testsupport::ChildProcess child;
    testsupport::ChildOptions options(folder_.path() / "xdotool.out");
    options.noInput = true;
    if (child.start("/usr/bin/xdotool", arguments, {{"DISPLAY", name_}}, options) != 0) {
        throw std::runtime_error("xdotool does not start");
    }
    const auto status = child.wait(deadline);
    if (!status) {
        child.kill();
        throw std::runtime_error("xdotool did not finish: " + arguments.front());
    }
    const std::string output = testsupport::readFile(folder_.path() / "xdotool.out");
    if (status->exitCode != 0) {
        throw std::runtime_error("xdotool " + arguments.front() + " failed: " + output);
    }
    return output;
}

std::vector<VirtualDisplay::Window> VirtualDisplay::windows(const std::string& title) const {
    std::vector<Window> found;
    std::string ids;
    try {
        ids = xdotool({"search", "--onlyvisible", "--name", title});
    } catch (const std::runtime_error&) {
        // xdotool fails when nothing matches.
        return found;
    }
    for (const std::string& id : testsupport::splitLines(ids)) {
        if (id.empty()) {
            continue;
        }
        Window window{id};
        std::string geometry;
        try {
            geometry = xdotool({"getwindowgeometry", "--shell", id});
        } catch (const std::runtime_error&) {
            // Closed since the search: it is no longer visible.
            continue;
        }
        for (const std::string& line : testsupport::splitLines(geometry)) {
            if (line.rfind("WIDTH=", 0) == 0) {
                window.width = std::stoi(line.substr(6));
            } else if (line.rfind("HEIGHT=", 0) == 0) {
                window.height = std::stoi(line.substr(7));
            }
        }
        found.push_back(window);
    }
    return found;
}

std::string VirtualDisplay::pinDialog() const {
    std::string found;
    try {
        found = xdotool({"search", "--onlyvisible", "--name", pinDialogTitle});
    } catch (const std::runtime_error&) {
        // xdotool fails when nothing matches.
        return std::string();
    }
    return found.substr(0, found.find('\n'));
}

std::string VirtualDisplay::waitForPinDialog(std::chrono::milliseconds deadline) const {
    const std::string found = xdotool({"search", "--sync", "--onlyvisible", "--name", pinDialogTitle}, deadline);
    return found.substr(0, found.find('\n'));
}

void VirtualDisplay::typePin(const std::string& window, const std::string& pin, bool remember) const {
    xdotool({"windowfocus", "--sync", window});
    xdotool({"type", "--delay", "20", pin});
    if (remember) {
        // From the PIN field past its clear button to the "remember" box.
        xdotool({"key", "Tab", "Tab", "space"});
    }
    xdotool({"key", "Return"});
}

}  // namespace korvo::plugin::e2e
