#pragma once

// The token engine library ("librtengine"): its calls, as the OpenSSL back end binds them at run time (each name
// resolved from the loaded library, typed with decltype of the declaration below). The library is outside the
// system; only these names, arguments and results are fixed.

#include <openssl/types.h>
#include "cryptoki_abi/pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

// A PKCS#11 session of the caller, wrapped for the engine; the caller keeps owning the session itself.
struct rt_eng_p11_session;

// Loads the engine into OpenSSL; non-zero on success, 0 on failure.
int rt_eng_load_engine(void);
// The loaded engine, null when none is loaded. The caller's ENGINE_free gives back the reference it came with.
ENGINE* rt_eng_get0_engine(void);
// Unloads the engine again; non-zero on success, 0 on failure.
int rt_eng_unload_engine(void);

// Wraps an open session of the library behind the function list; the last two arguments are reserved (0, null).
// Null on failure.
struct rt_eng_p11_session* rt_eng_p11_session_wrap(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session,
                                                   int reserved1, void* reserved2);
// An OpenSSL key over the token key pair, signing on the token through the wrapped session; null on failure.
// The wrapped session owns the key: take an own reference (EVP_PKEY_up_ref) to use it after the session is freed.
EVP_PKEY* rt_eng_p11_key_pair_wrap(struct rt_eng_p11_session* wrapped, CK_OBJECT_HANDLE privateKey,
                                   CK_OBJECT_HANDLE publicKey);
// Frees a wrapped session and the keys made from it; null does nothing.
void rt_eng_p11_session_free(struct rt_eng_p11_session* wrapped);

#ifdef __cplusplus
}
#endif
