/*
 * Lays out a temporary folder tree and builds environment changes that put the KORVO_STANDIN_BIN
 * folder first on PATH, so its programs are found before the system's.
 */
#include "testsupport/host_bundle.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <string>

namespace korvo::plugin::testsupport {

namespace fs = boost::filesystem;

EnvironmentChanges launchctlEnvironment(const fs::path& home, const fs::path& launchctlLog) {
    const char* path = std::getenv("PATH");
    return {{"PATH", std::string(KORVO_STANDIN_BIN) + ":" + (path != nullptr ? path : "/usr/bin")},
            {"HOME", home.string()},
            {"KORVO_LAUNCHCTL_LOG", launchctlLog.string()}};
}

// The root is made canonical because the temporary folder may lie behind a symbolic link.
HostBundle::HostBundle(const std::string& prefix) : temp_(prefix), root_(fs::canonical(temp_.path())) {
    fs::create_directories(modules());
    fs::create_directories(home());
}

}  // namespace korvo::plugin::testsupport
