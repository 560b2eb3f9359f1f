#pragma once

#include "algorithms.h"
#include "text.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace capi_standin {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

using Pkey = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using MdContext = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// Throws NTE_FAIL with OpenSSL's queued errors as the reason, and empties the queue.
[[noreturn]] void openSslFailure(const std::string& what);

// Hex text of that many random bytes.
std::string randomHex(std::size_t bytes);

// A new key of the GOST family with that parameter set (OID text).
Pkey generateKey(const FamilyInfo& family, const std::string& paramSet);
// The SubjectPublicKeyInfo OpenSSL writes into a certificate for the key.
Bytes encodePublicKeyInfo(EVP_PKEY* key);
// A key from SubjectPublicKeyInfo DER; null when OpenSSL cannot decode it.
Pkey decodePublicKeyInfo(const Bytes& info);
// PKCS#8 EncryptedPrivateKeyInfo: PBES2 with PBKDF2-HMAC-SHA256 and AES-256-CBC.
Bytes encryptPrivateKey(EVP_PKEY* key, const std::string& password);
// The key of an EncryptedPrivateKeyInfo; null when the password does not open it.
Pkey decryptPrivateKey(const Bytes& encrypted, const std::string& password);
// The engine's signature of a hash value (s then r, big-endian).
Bytes signHash(EVP_PKEY* key, const Bytes& hash);
bool verifyHash(EVP_PKEY* key, const Bytes& hash, const Bytes& signature);

// A running hash of one algorithm; GOST hashes from the engine, others from OpenSSL's default provider.
class Digest {
public:
    explicit Digest(const HashInfo& algorithm);
    void update(const void* data, std::size_t length);
    Bytes finish();

private:
    MdContext context_;
};

Bytes digestOf(const HashInfo& algorithm, const void* data, std::size_t length);

// Salted PBKDF2-HMAC-SHA256 check values for PINs ("salt:iterations:value", hex).
std::string makePinVerifier(const std::string& pin);
bool pinMatches(const std::string& verifier, const std::string& pin);

}  // namespace capi_standin
