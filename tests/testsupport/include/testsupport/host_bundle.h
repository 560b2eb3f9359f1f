#pragma once

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace korvo::plugin::testsupport {

// This HOME, the recording launchctl stand-in first on PATH and the file it logs its calls to, for a host child.
EnvironmentChanges launchctlEnvironment(const boost::filesystem::path& home,
                                        const boost::filesystem::path& launchctlLog);

// A host laid out as a macOS bundle in a fresh temporary folder, with a temporary HOME beside it:
// <root>/Host.app/Contents/MacOS/modules (made), <root>/Host.app/Contents/Resources (not made) and <root>/home.
class HostBundle {
public:
    // The temporary folder's name begins with the prefix (non-ASCII names test the file-name encoding).
    explicit HostBundle(const std::string& prefix = "korvo-test-");

    const boost::filesystem::path& root() const { return root_; }
    boost::filesystem::path home() const { return root_ / "home"; }
    boost::filesystem::path contents() const { return root_ / "Host.app" / "Contents"; }
    boost::filesystem::path macos() const { return contents() / "MacOS"; }
    boost::filesystem::path modules() const { return macos() / "modules"; }
    boost::filesystem::path resources() const { return contents() / "Resources"; }
    boost::filesystem::path launchctlLog() const { return root_ / "launchctl.log"; }
    // launchctlEnvironment() with this bundle's HOME and launchctl log.
    EnvironmentChanges environment() const { return launchctlEnvironment(home(), launchctlLog()); }

private:
    TempDir temp_;
    boost::filesystem::path root_;
};

}  // namespace korvo::plugin::testsupport
