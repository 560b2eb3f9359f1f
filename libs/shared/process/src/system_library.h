#pragma once

#include <cstdint>
#include <string>

namespace korvo::plugin::crypto::exception::internal {

// Opens the CryptoAPI provider library at `path` for the "System" category, once per process; later calls change
// nothing. A library that does not open leaves the category without one.
void install(const std::string& path);
// The library's last error on the calling thread; 0 before the library is installed.
std::uint32_t lastError();
// The library's text for a code, without line breaks, in UTF-8; empty when it has none.
std::string message(int code);

}  // namespace korvo::plugin::crypto::exception::internal
