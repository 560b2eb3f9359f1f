#pragma once

#include <openssl/types.h>

#include <string>

// Debian's gost engine in this process, for tests that make or check GOST keys, digests and signatures themselves,
// and the OpenSSL error texts of their failures.
namespace korvo::plugin::testsupport {

// The engine, loaded and initialised with its key encodings on first use and kept for the life of the process:
// loading it puts its digests and names into OpenSSL's global tables, which would point into an unloaded library if
// it went away. Named explicitly wherever a call takes an engine, since code under test may make another engine
// OpenSSL's default. Throws std::runtime_error when it cannot be loaded.
ENGINE* gostEngine();

// The calling thread's OpenSSL errors, each as "; " and its text, taken off the queue.
std::string drainOpensslErrors();

// The engine's digest of that NID (NID_id_GostR3411_2012_256, ..._512, NID_id_GostR3411_94); throws when missing.
const EVP_MD* gostDigest(int nid);

}  // namespace korvo::plugin::testsupport
