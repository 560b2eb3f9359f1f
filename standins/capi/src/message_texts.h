#pragma once

#include <wincrypt_abi/capi_abi.h>

namespace capi_standin {

// The stand-in's text for an error code (UTF-8, without a line end); null when it has none.
const char* messageText(DWORD code);

}  // namespace capi_standin
