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

extern const wchar_t cryptoProLibraryName[] = L"libcapi20.so";

}  // namespace korvo::plugin::platform
