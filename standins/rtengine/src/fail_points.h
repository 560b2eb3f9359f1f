#pragma once

namespace rtengine {

// Places where a test can make the stand-in fail.
enum class FailPoint { Load, Get0, Init, Unload, SessionWrap, KeyPairWrap, Sign };

// True when this call at the point is to fail: a count set by the test is used up by one, or the point is named in
// RTENGINE_STANDIN_FAIL. The forced failure is then on the OpenSSL error queue, raised in the function's name.
// Takes no lock the engine callbacks could wait on: it runs inside OpenSSL's own engine lock.
bool forcedFailure(FailPoint point, const char* function);

// Sets how many of the next calls at the named point fail (0 clears); false for an unknown name.
bool setFailCount(const char* name, unsigned count);

}  // namespace rtengine
