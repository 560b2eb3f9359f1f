#pragma once

#include <string>

namespace rtengine {

// Reasons of the stand-in's own OpenSSL error library ("rtengine stand-in").
enum class Reason : int {
    ForcedFailure = 1,
    NotLoaded,
    SetupFailed,
    BadArguments,
    KeyPairRefused,
    TokenCallFailed,
    SignFailed,
};

// Pushes an error of the stand-in onto the calling thread's OpenSSL error queue, with the text as its data, so
// that whoever prints the queue sees it.
void raiseError(Reason reason, const char* function, const std::string& text);

}  // namespace rtengine
