// Libraries opened at run time: the system's dynamic loader. Its own target, so that the "System" error category,
// which links no copy of the core, opens the CryptoAPI provider library the same way the back end does.
#include "shared/platform.h"

#include <dlfcn.h>

namespace korvo::plugin::platform {

void* openLibrary(const std::string& path) {
    return ::dlopen(path.c_str(), RTLD_LAZY);
}

void* librarySymbol(void* library, const std::string& name) {
    return ::dlsym(library, name.c_str());
}

std::string libraryError() {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string();
}

void closeLibrary(void* library) {
    ::dlclose(library);
}

}  // namespace korvo::plugin::platform
