#pragma once

#include "records.h"

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace softtoken::crypto {

// OpenSSL objects owned through their free function.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, Deleter<T, Free>>;

// Debian's gost engine, bound and initialised once for the process with its ASN.1 methods registered (OpenSSL 3.0
// cannot generate or load GOST keys without them); null when it cannot be loaded.
ENGINE* gostEngine();

// Whether the library implements the mechanism (as opposed to listing it only), and what C_GetMechanismInfo says of
// it: key sizes and flags.
bool implemented(CK_MECHANISM_TYPE mechanism);
CK_MECHANISM_INFO mechanismInfo(CK_MECHANISM_TYPE mechanism);

// One digest in progress; the output is OpenSSL's bytes unchanged.
class Digest {
public:
    // CKR_OK for a digest mechanism with no parameter or its own digest parameter, CKR_MECHANISM_INVALID for others,
    // CKR_MECHANISM_PARAM_INVALID for another parameter.
    static CK_RV check(const CK_MECHANISM& mechanism);

    explicit Digest(CK_MECHANISM_TYPE mechanism);
    std::size_t length() const { return length_; }
    void update(const unsigned char* data, std::size_t size);
    // Writes length() bytes and ends the digest.
    void finish(unsigned char* out);

private:
    OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context_;
    std::size_t length_ = 0;
};

// What a stored GOST private key signs with: the input and output lengths of its signature mechanism.
struct SigningKey {
    CK_MECHANISM_TYPE mechanism;
    std::size_t inputLength;
    std::size_t signatureLength;
};

// The raw-signature mechanism of a private key that can sign: a GOST key with a known parameter set and a secret
// of the right length; nullopt for any other key.
std::optional<SigningKey> signingKey(const Attributes& privateKey);
// The raw GOST signature of the input (s then r, each big-endian, as the gost engine makes it).
Bytes sign(const Attributes& privateKey, const unsigned char* data, std::size_t size);

// The two objects of a key pair: template attributes, defaults, parameters, the public value and the secret.
struct KeyPair {
    Attributes publicKey;
    Attributes privateKey;
};

// A new key pair from C_GenerateKeyPair's mechanism and templates (already read); throws Failure with the value to
// answer for a template that does not fit the mechanism.
KeyPair generate(CK_MECHANISM_TYPE mechanism, const Attributes& publicTemplate, const Attributes& privateTemplate);
// The two objects of an existing GOST key (gost2001, gost2012_256 or gost2012_512), as token objects that were not
// made on the token.
KeyPair fromKey(EVP_PKEY* key);

}  // namespace softtoken::crypto
