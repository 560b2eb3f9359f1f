/*
 * Wraps the OpenSSL calls for keys, signatures, digests and PIN check values. GOST key generation,
 * signing and hashing go through the engine, other digests through fetched algorithms. Most
 * OpenSSL failures end in openSslFailure, which drains the thread's error queue into the exception
 * text. Where a failure is an expected answer, such as a wrong password or a signature that does
 * not match, the function clears the queue and returns null or false, so that stale errors do not
 * turn up in a later message.
 */
#include "openssl_util.h"

#include "failure.h"
#include "gost_engine.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdlib>

namespace capi_standin {
namespace {

// Used for new PIN verifiers and new encrypted keys. Both store the count beside their data, so
// changing it leaves existing ones readable.
constexpr int kIterations = 10000;

using Pkcs8 = OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using Sig = OpenSslPtr<X509_SIG, X509_SIG_free>;
using Algor = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;
using PkeyContext = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using FetchedMd = OpenSslPtr<EVP_MD, EVP_MD_free>;

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        openSslFailure("RAND_bytes");
    }
    return bytes;
}

const EVP_MD* fetchedDigest(const char* name) {
    // Fetched once and shared: fetched algorithm objects are immutable and safe across threads.
    static FetchedMd sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    static FetchedMd md5(EVP_MD_fetch(nullptr, "MD5", nullptr));
    static FetchedMd sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    static FetchedMd sha384(EVP_MD_fetch(nullptr, "SHA384", nullptr));
    static FetchedMd sha512(EVP_MD_fetch(nullptr, "SHA512", nullptr));
    const std::string wanted = name;
    // A name other than the first four selects SHA512, so a new algorithm needs its own branch
    // here.
    const EVP_MD* digest = wanted == "SHA1"     ? sha1.get()
                           : wanted == "MD5"    ? md5.get()
                           : wanted == "SHA256" ? sha256.get()
                           : wanted == "SHA384" ? sha384.get()
                                                : sha512.get();
    if (digest == nullptr) {
        openSslFailure(std::string("EVP_MD_fetch ") + name);
    }
    return digest;
}

// The engine takes most sets as OID text; the three TC26 256-bit sets that share CryptoPro curves only by its
// own short names.
const char* engineParamSet(const std::string& oid) {
    if (oid == "1.2.643.7.1.2.1.1.2") {
        return "TCB";
    }
    if (oid == "1.2.643.7.1.2.1.1.3") {
        return "TCC";
    }
    if (oid == "1.2.643.7.1.2.1.1.4") {
        return "TCD";
    }
    // The pointer belongs to the caller's string and is valid only while that string lives.
    return oid.c_str();
}

Bytes pbkdf2(const std::string& pin, const Bytes& salt, int iterations) {
    Bytes derived(32);
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                          iterations, fetchedDigest("SHA256"), static_cast<int>(derived.size()), derived.data()) != 1) {
        openSslFailure("PKCS5_PBKDF2_HMAC");
    }
    return derived;
}

}  // namespace

void openSslFailure(const std::string& what) {
    std::string reason = what;
    // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, so the reasons
    // appear in the order they were raised.
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason += "; ";
        reason += text;
    }
    fail(NTE_FAIL, reason);
}

std::string randomHex(std::size_t bytes) {
    return hexLower(randomBytes(bytes));
}

Pkey generateKey(const FamilyInfo& family, const std::string& paramSet) {
    PkeyContext context(EVP_PKEY_CTX_new_id(family.keyNid, gostEngine()));
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0) {
        openSslFailure("key generation set-up");
    }
    if (EVP_PKEY_CTX_ctrl_str(context.get(), "paramset", engineParamSet(paramSet)) <= 0) {
        // This failure is reported as bad input with its own text, so the queued OpenSSL errors
        // are dropped instead of being added to it.
        ERR_clear_error();
        fail(NTE_BAD_DATA, "parameter set refused: " + paramSet);
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(context.get(), &key) <= 0) {
        openSslFailure("key generation");
    }
    return Pkey(key);
}

Bytes encodePublicKeyInfo(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, which is why it is copied
    // and then released with OPENSSL_free.
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        openSslFailure("i2d_PUBKEY");
    }
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

Pkey decodePublicKeyInfo(const Bytes& info) {
    // The result is unused; the call is made for its effect, ahead of decoding a key that may need
    // the engine.
    gostEngine();
    const unsigned char* cursor = info.data();
    Pkey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(info.size())));
    ERR_clear_error();
    // The decoder moves the cursor past what it read. Bytes left over mean the input was not
    // exactly one structure, and the key is rejected.
    if (key && cursor != info.data() + info.size()) {
        key.reset();
    }
    return key;
}

Bytes encryptPrivateKey(EVP_PKEY* key, const std::string& password) {
    Pkcs8 plain(EVP_PKEY2PKCS8(key));
    if (!plain) {
        openSslFailure("EVP_PKEY2PKCS8");
    }
    Bytes salt = randomBytes(16);
    // A null IV makes OpenSSL generate a random one, and the salt is new on each call, so
    // encrypting the same key twice gives different bytes.
    Algor scheme(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), kIterations, salt.data(), static_cast<int>(salt.size()), nullptr,
                                   NID_hmacWithSHA256));
    if (!scheme) {
        openSslFailure("PKCS5_pbe2_set_iv");
    }
    Sig encrypted(PKCS8_set0_pbe(password.data(), static_cast<int>(password.size()), plain.get(), scheme.get()));
    if (!encrypted) {
        openSslFailure("PKCS8_set0_pbe");
    }
    // This must come after the check: on failure the structure has not taken the scheme, and the
    // smart pointer still has to free it.
    scheme.release();  // now owned by the encrypted structure
    unsigned char* der = nullptr;
    const int length = i2d_X509_SIG(encrypted.get(), &der);
    if (length <= 0) {
        openSslFailure("i2d_X509_SIG");
    }
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

Pkey decryptPrivateKey(const Bytes& encrypted, const std::string& password) {
    gostEngine();
    const unsigned char* cursor = encrypted.data();
    Sig sig(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(encrypted.size())));
    // Bytes that do not parse as the encrypted container throw, while a container that does not
    // open with this password returns null below. Callers can thus tell a damaged file from a
    // wrong password.
    if (!sig) {
        openSslFailure("damaged key file");
    }
    Pkcs8 plain(PKCS8_decrypt(sig.get(), password.data(), static_cast<int>(password.size())));
    if (!plain) {
        ERR_clear_error();
        return nullptr;
    }
    Pkey key(EVP_PKCS82PKEY(plain.get()));
    // The password worked here but the content is no usable key, so this throws and does not look
    // like a wrong password.
    if (!key) {
        openSslFailure("EVP_PKCS82PKEY");
    }
    return key;
}

Bytes signHash(EVP_PKEY* key, const Bytes& hash) {
    PkeyContext context(EVP_PKEY_CTX_new(key, gostEngine()));
    std::size_t length = 0;
    // The first sign call has no output buffer and only reports the largest signature size; the
    // second one signs and sets the length actually written.
    if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, hash.data(), hash.size()) <= 0) {
        openSslFailure("signature set-up");
    }
    Bytes signature(length);
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, hash.data(), hash.size()) <= 0) {
        openSslFailure("EVP_PKEY_sign");
    }
    signature.resize(length);
    return signature;
}

bool verifyHash(EVP_PKEY* key, const Bytes& hash, const Bytes& signature) {
    PkeyContext context(EVP_PKEY_CTX_new(key, gostEngine()));
    if (!context || EVP_PKEY_verify_init(context.get()) <= 0) {
        openSslFailure("verification set-up");
    }
    // The result is 1 for a match, 0 for a mismatch and negative for other errors, such as a
    // malformed signature. The last two both become false; only a failed set-up throws.
    const int result = EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(), hash.size());
    ERR_clear_error();
    return result == 1;
}

Digest::Digest(const HashInfo& algorithm) : context_(EVP_MD_CTX_new()) {
    if (!context_) {
        openSslFailure("EVP_MD_CTX_new");
    }
    // A non-zero nid selects a GOST digest from the engine; zero means the algorithm is looked up
    // by its fetch name.
    const bool started = algorithm.nid != 0
                             ? EVP_DigestInit_ex(context_.get(), gostDigest(algorithm.nid), gostEngine()) == 1
                             : EVP_DigestInit_ex2(context_.get(), fetchedDigest(algorithm.fetchName), nullptr) == 1;
    if (!started) {
        openSslFailure("EVP_DigestInit");
    }
}

void Digest::update(const void* data, std::size_t length) {
    // Empty input is skipped, so a null pointer with length 0 is fine.
    if (length > 0 && EVP_DigestUpdate(context_.get(), data, length) != 1) {
        openSslFailure("EVP_DigestUpdate");
    }
}

// Ends the hash: the context is not initialised again, so a Digest gives one value and takes no
// updates afterwards.
Bytes Digest::finish() {
    Bytes value(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), value.data(), &length) != 1) {
        openSslFailure("EVP_DigestFinal");
    }
    // The buffer starts at the largest digest size and is cut to the real one, for example 20
    // bytes for SHA1.
    value.resize(length);
    return value;
}

Bytes digestOf(const HashInfo& algorithm, const void* data, std::size_t length) {
    Digest digest(algorithm);
    digest.update(data, length);
    return digest.finish();
}

std::string makePinVerifier(const std::string& pin) {
    const Bytes salt = randomBytes(16);
    // The salt gives 32 hex digits and the derived value 64, so a verifier has 32 + 1 + 5 + 1 + 64
    // = 103 characters.
    return hexLower(salt) + ":" + std::to_string(kIterations) + ":" + hexLower(pbkdf2(pin, salt, kIterations));
}

bool pinMatches(const std::string& verifier, const std::string& pin) {
    const std::size_t first = verifier.find(':');
    // If there is no first colon, searching from npos finds nothing either. For "ab:10:cd" the
    // colons are at 2 and 5, which gives salt "ab", count "10" and value "cd".
    const std::size_t second = verifier.find(':', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) {
        return false;
    }
    const auto salt = fromHex(verifier.substr(0, first));
    const int iterations = std::atoi(verifier.substr(first + 1, second - first - 1).c_str());
    const auto expected = fromHex(verifier.substr(second + 1));
    // atoi gives 0 for text that is not a number, so a damaged count is refused here together with
    // bad hex.
    if (!salt || !expected || iterations <= 0) {
        return false;
    }
    const Bytes derived = pbkdf2(pin, *salt, iterations);
    // The sizes are compared first because CRYPTO_memcmp reads the same length from both sides.
    // Its running time does not depend on where the bytes differ.
    return derived.size() == expected->size() && CRYPTO_memcmp(derived.data(), expected->data(), derived.size()) == 0;
}

}  // namespace capi_standin
