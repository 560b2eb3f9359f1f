/*
 * Gives the configured application version and a system description, such as "x86_64 Linux"
 * followed by the kernel's build text, or empty when uname fails.
 */
#include "shared/version_registry.h"

#include <sys/utsname.h>

#include "shared/constants.h"

namespace korvo::plugin {

std::string VersionRegistry::application() {
    return constant::sessionConfig.format.version;
}

std::string VersionRegistry::version(const boost::filesystem::path&) {
    return {};
}

std::string VersionRegistry::os() {
    struct utsname name {};
    if (::uname(&name) != 0) {
        return {};
    }
    return std::string(name.machine) + " " + name.sysname + " " + name.version;
}

}  // namespace korvo::plugin
