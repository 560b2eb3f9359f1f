#pragma once

// Test controls of the token engine stand-in, exported from librtengine beside the engine's own calls.

#ifdef __cplusplus
extern "C" {
#endif

// The next count calls at the point fail (0 clears it). Points: "load", "get0", "init", "unload", "session_wrap",
// "key_pair_wrap", "sign". Each forced failure pushes the OpenSSL error "rtengine stand-in: forced <point> failure".
// The environment variable RTENGINE_STANDIN_FAIL=point[,point...] makes those points fail on every call while set.
void rt_eng_standin_fail(const char* point, unsigned count);
// Loads not yet undone by an unload.
unsigned rt_eng_standin_load_count(void);
// Keys wrapped from token key pairs whose wrapped session is not freed yet.
unsigned rt_eng_standin_live_keys(void);

#ifdef __cplusplus
}
#endif
