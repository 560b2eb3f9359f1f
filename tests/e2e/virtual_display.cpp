#include "virtual_display.h"

#include "testsupport/files.h"
#include "testsupport/wait_until.h"

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <stdexcept>

namespace korvo::plugin::e2e {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {
// The title of the host's PIN dialog.
constexpr char pinDialogTitle[] = "^KorvoPlugin$";
}  // namespace

VirtualDisplay::VirtualDisplay() {
    for (int number = 90 + ::getpid() % 400, tries = 0; tries < 5 && name_.empty(); number += 7, ++tries) {
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            continue;
        }
        const std::string display = ":" + std::to_string(number);
        if (server_.start("/usr/bin/Xvfb", {display, "-nolisten", "tcp", "-screen", "0", "800x600x24"}, {},
                          testsupport::ChildOptions(folder_.path() / "xvfb.log")) != 0) {
            continue;
        }
        bool ended = false;
        const bool listening =
            testsupport::waitUntil([&] { return fs::exists(socket) || (ended = server_.wait(0ms).has_value()); }, 10s);
        if (listening && !ended) {
            name_ = display;
        } else if (!ended) {
            server_.kill();
        }
    }
    if (name_.empty()) {
        throw std::runtime_error("no X server started: " + testsupport::readFile(folder_.path() / "xvfb.log"));
    }
}

VirtualDisplay::~VirtualDisplay() {
    server_.kill();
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
