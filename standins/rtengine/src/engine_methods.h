#pragma once

#include <openssl/types.h>

#include <cstddef>

namespace rtengine {

// The sign operation of a key method.
using SignFunction = int (*)(EVP_PKEY_CTX* context, unsigned char* signature, std::size_t* signatureLength,
                             const unsigned char* data, std::size_t dataLength);

// Builds the stand-in's ENGINE (id "rtengine") over Debian's gost engine: binds and initialises the gost engine
// and registers its key ASN.1 methods (so GOST keys decode whoever is the default), copies its GOST key methods
// with the given sign, and adds the digest aliases. The caller keeps the one structural reference for the rest of
// the process. Null with the reasons on the OpenSSL error queue; a later call takes up where this one failed.
// Not thread-safe: the caller serialises it.
ENGINE* buildEngine(SignFunction sign);

// The ENGINE that buildEngine made; null before.
ENGINE* builtEngine();

// The gost engine's own sign for a GOST key type (2001, 2012-256, 2012-512); null for other types or before the
// build.
SignFunction gostSign(int keyType);

}  // namespace rtengine
