#include "shared/platform.h"

namespace korvo::plugin::platform {

const std::string& moduleFilter() {
    static const std::string filter = "lib*.so";
    return filter;
}

const std::string& libraryExtension() {
    static const std::string extension = ".so";
    return extension;
}

}  // namespace korvo::plugin::platform
