#include "token_key.h"

#include "engine_methods.h"
#include "errors.h"
#include "fail_points.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <atomic>
#include <string>

namespace rtengine {
namespace {

constexpr const char* unavailable = "rtengine stand-in: token keys are not available in this stand-in yet";

// Wrapped keys not yet released with their session; none exist until token keys are offered.
std::atomic<unsigned> liveKeyCount{0};

}  // namespace

int signWithKey(EVP_PKEY_CTX* context, unsigned char* signature, std::size_t* signatureLength,
                const unsigned char* data, std::size_t dataLength) {
    if (forcedFailure(FailPoint::Sign, "EVP_PKEY_sign")) {
        return 0;
    }
    const EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(context);
    const int keyType = key == nullptr ? NID_undef : EVP_PKEY_get_base_id(key);
    const SignFunction sign = gostSign(keyType);
    if (sign == nullptr) {
        raiseError(Reason::SignFailed, "EVP_PKEY_sign",
                   std::string("rtengine stand-in: no GOST sign for key type ") + OBJ_nid2sn(keyType));
        return 0;
    }
    return sign(context, signature, signatureLength, data, dataLength);
}

rt_eng_p11_session* wrapSession(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, int, void*) {
    raiseError(Reason::TokenKeysUnavailable, "rt_eng_p11_session_wrap", unavailable);
    return nullptr;
}

EVP_PKEY* wrapKeyPair(rt_eng_p11_session*, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    raiseError(Reason::TokenKeysUnavailable, "rt_eng_p11_key_pair_wrap", unavailable);
    return nullptr;
}

// No wrapped session is ever made yet, so there is nothing a non-null one could own.
void freeSession(rt_eng_p11_session*) {}

unsigned liveKeys() {
    return liveKeyCount.load();
}

}  // namespace rtengine
