#pragma once

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

#include <chrono>
#include <string>
#include <vector>

// An X server of the test's own (Xvfb) on a free display number, and xdotool on it: the host shows its real windows
// there and the test acts on them as a user would. Make it on the test's main thread: the server ends when the thread
// that started it does.
namespace korvo::plugin::e2e {

class VirtualDisplay {
public:
    // Starts the server on a display number no other server holds; throws, with its log, when none is ready within
    // the deadline.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }
    // The server's process id.
    pid_t serverPid() const { return server_.pid(); }

    // Runs xdotool on the display; its output, or an error when it fails or takes longer than the deadline.
    std::string xdotool(const std::vector<std::string>& arguments,
                        std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;

    struct Window {
        std::string id;
        int width = 0;
        int height = 0;
    };
    // The visible windows whose title matches the regular expression; none when there are none.
    std::vector<Window> windows(const std::string& title) const;

    // The host's PIN dialog when one is shown now, else an empty text; never waits for one.
    std::string pinDialog() const;
    // The host's PIN dialog once it shows; an error when it has not within the deadline.
    std::string waitForPinDialog(std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;
    // Types the PIN into the dialog and presses Enter; with `remember`, ticks "remember" first so that the host asks
    // no more for this token.
    void typePin(const std::string& window, const std::string& pin, bool remember = false) const;

private:
    void stop();

    testsupport::TempDir folder_{"xvfb-"};
    testsupport::ChildProcess server_;
    std::string name_;
};

}  // namespace korvo::plugin::e2e
