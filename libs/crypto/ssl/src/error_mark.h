#pragma once

#include <openssl/err.h>

namespace korvo::plugin::ssl {

// Removes from the calling thread's OpenSSL error queue what was queued while it lived, for calls whose failure
// the caller answers in its own words (a parse that may fail): their lines must not appear in the text of a
// later, unrelated failure.
class ErrorMark {
public:
    ErrorMark() { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    ErrorMark(const ErrorMark&) = delete;
    ErrorMark& operator=(const ErrorMark&) = delete;
};

}  // namespace korvo::plugin::ssl
