#pragma once

#include <boost/filesystem/path.hpp>

namespace korvo::plugin::tools {

// Resets the host's runtime environment: both configuration files from the given file (from the built-in
// configuration when the path is empty), the style sheet from the edition's built-in one, the translation file and
// the token vendors' libraries beside the executable. A path that names no readable configuration changes nothing.
// Throws when a copy fails or a token resource folder is missing; the steps done before stay done.
void configureRuntimeEnvironment(const boost::filesystem::path& configFile);

}  // namespace korvo::plugin::tools
