// The fixtures' own guarantees that suites running at once rely on: a stopped child takes what it started with it,
// and no two test processes are given the same port.
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/free_port.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_until.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

namespace korvo::plugin::testsupport {
namespace {

namespace fs = boost::filesystem;

// Whether a process of that id still runs (a zombie no longer counts).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(") ");
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

// A shell that starts a long sleep in the background, writes its id and waits for it.
pid_t startParentOfSleeper(ChildProcess& child, const TempDir& scratch, bool newSession) {
    const fs::path marker = scratch.path() / "sleeper";
    ChildOptions options(scratch.path() / "out");
    options.newSession = newSession;
    const std::string script = "sleep 600 & echo $! > '" + marker.string() + ".new'; mv '" + marker.string() +
                               ".new' '" + marker.string() + "'; wait";
    EXPECT_EQ(child.start("/bin/sh", {"-c", script}, {}, options), 0);
    EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); })) << "the shell never started its sleeper";
    return fs::exists(marker) ? static_cast<pid_t>(std::stol(readFile(marker))) : 0;
}

TEST(ChildProcess, KillingAChildOfItsOwnSessionEndsWhatItStarted) {
    const TempDir scratch("child-process-");
    ChildProcess child;
    const pid_t sleeper = startParentOfSleeper(child, scratch, true);
    ASSERT_NE(sleeper, 0);
    ASSERT_TRUE(alive(sleeper));
    child.kill();
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(waitUntil([&] { return !alive(sleeper); })) << "the grandchild " << sleeper << " outlived the stop";
}

// Without a session of its own the child's group is the test's: only the child itself is killed.
TEST(ChildProcess, KillingAChildOfTheTestsSessionLeavesOthersAlone) {
    const TempDir scratch("child-process-");
    ChildProcess child;
    const pid_t sleeper = startParentOfSleeper(child, scratch, false);
    ASSERT_NE(sleeper, 0);
    child.kill();
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(alive(sleeper));
    ::kill(sleeper, SIGKILL);
}

TEST(FreePort, PortsAreDistinctBelowTheKernelsRangeAndLockedAgainstOtherProcesses) {
    int low = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    ASSERT_GT(low, 0);
    std::set<std::uint16_t> ports;
    for (int i = 0; i < 20; ++i) {
        const std::uint16_t port = freePort();
        SCOPED_TRACE(port);
        EXPECT_LT(port, low);
        EXPECT_FALSE(canConnect(port));
        EXPECT_TRUE(ports.insert(port).second) << "given twice";
        // A second descriptor cannot take its lock while this process lives, as another process could not.
        const std::string lock = (fs::temp_directory_path() / "korvo-test-ports" / std::to_string(port)).string();
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << lock;
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock of " << port << " is not held";
        ::close(fd);
    }
}

}  // namespace
}  // namespace korvo::plugin::testsupport
