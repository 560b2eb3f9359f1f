#include "virtual_display.h"

#include "testsupport/files.h"
#include "testsupport/wait_until.h"

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <stdexcept>

namespace korvo::plugin::e2e {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

VirtualDisplay::VirtualDisplay() {
    for (int number = 90 + ::getpid() % 400, tries = 0; tries < 5 && name_.empty(); number += 7, ++tries) {
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            continue;
        }
        const std::string display = ":" + std::to_string(number);
        if (server_.start("/usr/bin/Xvfb", {display, "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, {},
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
        for (const std::string& line : testsupport::splitLines(xdotool({"getwindowgeometry", "--shell", id}))) {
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

}  // namespace korvo::plugin::e2e
