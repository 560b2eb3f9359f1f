/*
 * Carries a CryptoAPI error code through the library as an exception with a never-empty reason,
 * and keeps a last-error slot for each thread.
 */
#include "failure.h"

#include <cstdio>

namespace capi_standin {

Failure::Failure(DWORD code, std::string reason) : code_(code), reason_(std::move(reason)) {
    if (reason_.empty()) {
        char text[32];
        std::snprintf(text, sizeof text, "error 0x%08X", code);
        reason_ = text;
    }
}

void fail(DWORD code, std::string reason) {
    throw Failure(code, std::move(reason));
}

DWORD& lastError() {
    thread_local DWORD value = 0;
    return value;
}

}  // namespace capi_standin
