// The X servers of the end-to-end suites: side by side each gets a display of its own that accepts clients as soon as
// it is handed out, and none outlives its test, also a test that is killed.
#include "virtual_display.h"

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_until.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

fs::path socketFile(const std::string& display) {
    return "/tmp/.X11-unix/X" + display.substr(1);
}

TEST(VirtualDisplayTest, DisplaysSideBySideAreDistinctReadyAndRemovedAfterwards) {
    std::vector<std::string> names;
    {
        std::vector<std::unique_ptr<VirtualDisplay>> displays;
        for (int i = 0; i < 3; ++i) {
            displays.push_back(std::make_unique<VirtualDisplay>());
        }
        for (const auto& display : displays) {
            names.push_back(display->name());
            // Ready when handed out: a client connects at once, without waiting for a socket.
            EXPECT_EQ(display->xdotool({"getdisplaygeometry"}), "1024 768\n") << display->name();
            EXPECT_TRUE(fs::exists(socketFile(display->name()))) << display->name();
        }
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const std::string& name : names) {
        // The server ended cleanly, so its number is free again for the next suite.
        EXPECT_FALSE(fs::exists(socketFile(name))) << name;
    }
}

TEST(VirtualDisplayTest, ServerEndsWithAKilledTest) {
    testsupport::TempDir folder("xvfb-holder-");
    const fs::path note = folder.path() / "display";
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // A test that gets as far as its display and is then killed (by ctest's timeout, say).
        ::setenv("TMPDIR", folder.path().c_str(), 1);
        try {
            VirtualDisplay display;
            testsupport::writeFile(folder.path() / "display.new",
                                   display.name() + " " + std::to_string(display.serverPid()));
            fs::rename(folder.path() / "display.new", note);
            for (;;) {
                ::pause();
            }
        } catch (...) {
            ::_exit(1);
        }
    }
    const bool announced = testsupport::waitUntil([&] { return fs::exists(note); }, 20s);
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_TRUE(announced) << "the holder never got a display";
    std::istringstream announcement(testsupport::readFile(note));
    std::string name;
    pid_t server = 0;
    announcement >> name >> server;
    ASSERT_GT(server, 0) << announcement.str();
    if (!testsupport::waitUntil([&] { return !fs::exists(socketFile(name)); }, 10s)) {
        ::kill(server, SIGTERM);
        FAIL() << "the X server of " << name << " outlived its test";
    }
}

}  // namespace
}  // namespace korvo::plugin::e2e
