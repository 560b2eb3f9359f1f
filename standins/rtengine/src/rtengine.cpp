// The token engine library's calls and the stand-in's test controls: the only symbols librtengine exports.

#include <openssl/engine.h>
#include <p11-kit/pkcs11.h>

#pragma GCC visibility push(default)
#include "rtengine/standin_control.h"
#include "ssl/rtengine_api.h"
#pragma GCC visibility pop

#include "engine_methods.h"
#include "errors.h"
#include "fail_points.h"
#include "token_key.h"

#include <cstdio>
#include <mutex>

namespace {

// One lock for the load count and the one-time setup. Never taken inside an engine callback, which runs under
// OpenSSL's own engine lock, so the order is always this lock first.
std::mutex loadMutex;
unsigned loadCount = 0;
// The stand-in's ENGINE with its one structural reference, kept for the rest of the process.
ENGINE* standinEngine = nullptr;

constexpr const char* notLoaded = "rtengine stand-in: the engine is not loaded";

}  // namespace

extern "C" {

int rt_eng_load_engine(void) {
    if (rtengine::forcedFailure(rtengine::FailPoint::Load, __func__)) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(loadMutex);
    if (standinEngine == nullptr) {
        standinEngine = rtengine::buildEngine(&rtengine::signWithKey);
        if (standinEngine == nullptr) {
            return 0;
        }
    }
    ++loadCount;
    return 1;
}

// Despite the name the caller receives a structural reference of its own, which its ENGINE_free gives back.
ENGINE* rt_eng_get0_engine(void) {
    if (rtengine::forcedFailure(rtengine::FailPoint::Get0, __func__)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(loadMutex);
    if (loadCount == 0) {
        rtengine::raiseError(rtengine::Reason::NotLoaded, __func__, notLoaded);
        return nullptr;
    }
    return ENGINE_up_ref(standinEngine) ? standinEngine : nullptr;
}

// A forced failure still counts the unload, as a library that failed half-way through would.
int rt_eng_unload_engine(void) {
    const bool forced = rtengine::forcedFailure(rtengine::FailPoint::Unload, __func__);
    std::lock_guard<std::mutex> lock(loadMutex);
    if (loadCount == 0) {
        if (!forced) {
            rtengine::raiseError(rtengine::Reason::NotLoaded, __func__, notLoaded);
        }
        return 0;
    }
    --loadCount;
    return forced ? 0 : 1;
}

struct rt_eng_p11_session* rt_eng_p11_session_wrap(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session,
                                                   int reserved1, void* reserved2) {
    if (rtengine::forcedFailure(rtengine::FailPoint::SessionWrap, __func__)) {
        return nullptr;
    }
    return rtengine::wrapSession(functions, session, reserved1, reserved2);
}

EVP_PKEY* rt_eng_p11_key_pair_wrap(struct rt_eng_p11_session* wrapped, CK_OBJECT_HANDLE privateKey,
                                   CK_OBJECT_HANDLE publicKey) {
    if (rtengine::forcedFailure(rtengine::FailPoint::KeyPairWrap, __func__)) {
        return nullptr;
    }
    return rtengine::wrapKeyPair(wrapped, privateKey, publicKey);
}

void rt_eng_p11_session_free(struct rt_eng_p11_session* wrapped) {
    rtengine::freeSession(wrapped);
}

void rt_eng_standin_fail(const char* point, unsigned count) {
    if (!rtengine::setFailCount(point, count)) {
        std::fprintf(stderr, "rtengine stand-in: unknown fail point \"%s\"\n", point ? point : "(null)");
    }
}

unsigned rt_eng_standin_load_count(void) {
    std::lock_guard<std::mutex> lock(loadMutex);
    return loadCount;
}

unsigned rt_eng_standin_live_keys(void) {
    return rtengine::liveKeys();
}

}  // extern "C"
