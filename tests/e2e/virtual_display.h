#pragma once

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

#include <chrono>
#include <string>
#include <vector>

// An X server of the test's own (Xvfb) that a staged host shows its windows on, and xdotool to type into them as a
// user does.
namespace korvo::plugin::e2e {

class VirtualDisplay {
public:
    // Starts Xvfb on a free display number; throws, with its log, when none starts.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }

    // Runs xdotool on the display; its output, or an error when it fails or takes longer than the deadline.
    std::string xdotool(const std::vector<std::string>& arguments,
                        std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;

    // The host's PIN dialog when one is shown now, else an empty text; never waits for one.
    std::string pinDialog() const;
    // The host's PIN dialog once it shows; an error when it has not within the deadline.
    std::string waitForPinDialog(std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;
    // Types the PIN into the dialog and presses Enter; with `remember`, ticks "remember" first so that the host asks
    // no more for this token.
    void typePin(const std::string& window, const std::string& pin, bool remember = false) const;

private:
    testsupport::TempDir folder_{"xvfb-"};
    testsupport::ChildProcess server_;
    std::string name_;
};

}  // namespace korvo::plugin::e2e
