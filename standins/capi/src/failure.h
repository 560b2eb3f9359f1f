#pragma once

#include <wincrypt_abi/capi_abi.h>

#include <exception>
#include <string>

namespace capi_standin {

// A call that fails with a CryptoAPI error code; the boundary turns it into the thread's last error.
class Failure : public std::exception {
public:
    explicit Failure(DWORD code, std::string reason = {});
    DWORD code() const { return code_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    DWORD code_;
    std::string reason_;
};

[[noreturn]] void fail(DWORD code, std::string reason = {});

// The calling thread's last error, 0 when the thread starts.
DWORD& lastError();

}  // namespace capi_standin
