#pragma once

namespace korvo::plugin::wincrypt::internal {

// Lets the "System" error category read this library's last error and message texts; called once the library has
// been found.
void installSystemLibrary();

}  // namespace korvo::plugin::wincrypt::internal
