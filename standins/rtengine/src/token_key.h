#pragma once

#include <openssl/types.h>
#include <p11-kit/pkcs11.h>

#include <cstddef>

struct rt_eng_p11_session;

namespace rtengine {

// The sign of the stand-in's GOST key methods. A key without a token binding (a software key) signs with the gost
// engine's own sign.
int signWithKey(EVP_PKEY_CTX* context, unsigned char* signature, std::size_t* signatureLength,
                const unsigned char* data, std::size_t dataLength);

// A session of the caller wrapped for the engine; null for a missing function list or session, or reserved
// arguments that are not zero. No PKCS#11 call is made: the session stays the caller's.
rt_eng_p11_session* wrapSession(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session, int reserved1,
                                void* reserved2);
// An OpenSSL key over the token key pair that signs on the token through the wrapped session, which owns it;
// null with an OpenSSL error naming the cause for anything but a GOST pair of one type.
EVP_PKEY* wrapKeyPair(rt_eng_p11_session* wrapped, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey);
// Frees a wrapped session and drops its keys; a key someone still holds signs no more. Null does nothing.
void freeSession(rt_eng_p11_session* wrapped);

// Keys wrapped from token key pairs whose wrapped session is not freed yet.
unsigned liveKeys();

}  // namespace rtengine
