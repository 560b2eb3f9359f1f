#include "shared/platform.h"

namespace korvo::plugin::platform {

const std::string& moduleFilter() {
    static const std::string filter = "lib*.dylib";
    return filter;
}

const std::string& libraryExtension() {
    static const std::string extension = ".dylib";
    return extension;
}

extern const wchar_t cryptoProLibraryName[] = L"libcapi20.dylib";

}  // namespace korvo::plugin::platform
