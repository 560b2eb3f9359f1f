#pragma once

#include <string>
#include <vector>

// Everything that differs between the target (macOS) and the build machine (Linux); one source file per OS.
namespace korvo::plugin::platform {

// File-name pattern of module plug-ins: "lib*.dylib" on macOS, "lib*.so" on Linux.
const std::string& moduleFilter();

// Suffix of dynamic libraries, ".dylib" or ".so".
const std::string& libraryExtension();

// File name of the CryptoAPI provider library beside the executable: "libcapi20.dylib" or "libcapi20.so".
extern const wchar_t cryptoProLibraryName[];

}  // namespace korvo::plugin::platform
