/*
 * Hashes, signs and verifies with the GOST algorithms through OpenSSL's EVP calls and the gost
 * engine. The provider generates one 256-bit key when it is built and shares it with the hash
 * objects it makes. A hash object is used in order: create stores the digest, then sign or verify
 * works on that stored value. Signatures are passed in the reverse of OpenSSL's byte order, so
 * both sign and verify turn them round. A failed setup or signing step throws, while a signature
 * that does not verify is just a false result.
 */
#include "gost_test_provider.h"

#include "crypto_core/i_hash.h"
#include "crypto_core/oid.h"

#include <testsupport/gost_engine.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>

namespace korvo::plugin::xml_test {
namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;

// OpenSSL reports failure as 0 or as a negative number, so both throw. The thread's error queue is
// emptied first, or old entries could show up in a later, unrelated OpenSSL call.
void check(int result, const char* what) {
    if (result <= 0) {
        ERR_clear_error();
        throw std::runtime_error(std::string("GOST test provider: ") + what);
    }
}

// The gost engine's digest of a GOST hash OID; none for another OID.
const EVP_MD* digestOf(boost::string_view oid) {
    if (oid == oid::cpGostR3411_12_256) {
        return testsupport::gostDigest(NID_id_GostR3411_2012_256);
    }
    if (oid == oid::cpGostR3411_12_512) {
        return testsupport::gostDigest(NID_id_GostR3411_2012_512);
    }
    if (oid == oid::cpGostR3411) {
        return testsupport::gostDigest(NID_id_GostR3411_94);
    }
    return nullptr;
}

// Shares ownership of the keys, so it can outlive the provider that made it. Call create before
// sign or verify, which work on the digest it leaves in value_.
class GostTestHash : public crypto::IHash {
public:
    GostTestHash(const EVP_MD* digest, std::shared_ptr<EVP_PKEY> key, std::shared_ptr<EVP_PKEY> verifying)
        : digest_(digest), key_(std::move(key)), verifying_(std::move(verifying)) {}

    std::string create(std::istream& data) override {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        check(EVP_DigestInit_ex(context.get(), digest_, testsupport::gostEngine()), "digest start");
        char block[64 * 1024];
        // A short last block makes read fail although bytes arrived, so gcount decides. With
        // 100000 bytes the first read gives 65536, the second fails with 34464 that still count,
        // and the third gives 0 and ends the loop.
        while (data.read(block, sizeof block) || data.gcount() > 0) {
            check(EVP_DigestUpdate(context.get(), block, static_cast<std::size_t>(data.gcount())), "digest");
        }
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        check(EVP_DigestFinal_ex(context.get(), value, &length), "digest end");
        // The length is passed because a digest may contain zero bytes.
        value_.assign(reinterpret_cast<const char*>(value), length);
        return value_;
    }

    std::string sign() override {
        const auto context = keyContext(*key_);
        check(EVP_PKEY_sign_init(context.get()), "sign start");
        std::size_t length = 0;
        // With a null buffer the call only reports how much room a signature may need; the second
        // call signs and sets the length really used, hence the resize.
        check(EVP_PKEY_sign(context.get(), nullptr, &length, bytes(value_), value_.size()), "signature size");
        std::string signature(length, '\0');
        check(EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes(value_),
                            value_.size()),
              "sign");
        signature.resize(length);
        std::reverse(signature.begin(), signature.end());
        return signature;
    }

    bool verify(boost::string_view signature) override {
        // There is no key when the certificate's bytes could not be read; that counts as a failed
        // verification and does not throw.
        if (!verifying_) {
            return false;
        }
        std::string bytesOpenSslOrder(signature.rbegin(), signature.rend());
        const auto context = keyContext(*verifying_);
        check(EVP_PKEY_verify_init(context.get()), "verify start");
        // The verdict is 1 for a good signature, 0 for a bad one and negative for an error such as
        // a wrong length. The last two both become false, and the errors they may have queued are
        // dropped.
        const int verdict = EVP_PKEY_verify(context.get(), bytes(bytesOpenSslOrder), bytesOpenSslOrder.size(),
                                            bytes(value_), value_.size());
        ERR_clear_error();
        return verdict == 1;
    }

private:
    static const unsigned char* bytes(const std::string& text) {
        return reinterpret_cast<const unsigned char*>(text.data());
    }

    static std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> keyContext(EVP_PKEY& key) {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new(&key, testsupport::gostEngine()), EVP_PKEY_CTX_free);
        if (!context) {
            // Passing 0 always throws, so callers never get a null context.
            check(0, "key context");
        }
        return context;
    }

    // Borrowed: this class never frees it.
    const EVP_MD* digest_;
    std::shared_ptr<EVP_PKEY> key_;
    std::shared_ptr<EVP_PKEY> verifying_;
    std::string value_;
};

// The public key of a DER certificate; none when the bytes are no certificate with a key the gost engine reads.
std::shared_ptr<EVP_PKEY> publicKeyOf(const std::string& der) {
    // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets this local
    // one.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
    // X509_get_pubkey hands out a reference of its own, which the shared pointer below releases;
    // the key stays valid after the certificate is freed.
    EVP_PKEY* key = certificate ? X509_get_pubkey(certificate.get()) : nullptr;
    ERR_clear_error();
    return key != nullptr ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

std::shared_ptr<EVP_PKEY> makeKey() {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, testsupport::gostEngine()), EVP_PKEY_CTX_free);
    check(context != nullptr, "key context");
    check(EVP_PKEY_keygen_init(context.get()), "key generation");
    // The parameter set must be chosen between the start of key generation and the generation
    // itself, as a GOST key cannot be made without its curve.
    check(EVP_PKEY_CTX_ctrl_str(context.get(), "paramset", "A"), "parameter set");
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_keygen(context.get(), &key), "key generation");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The callback writes one kind of key to the open file. The file is closed when bio goes out of
// scope, also after an exception, so its contents are complete once this returns.
void writePem(const fs::path& file, const std::function<int(BIO*)>& write) {
    const std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new_file(file.c_str(), "w"), BIO_free_all);
    check(bio != nullptr, "key file");
    check(write(bio.get()), "key file");
}

}  // namespace

GostTestProvider::GostTestProvider() : FakeProvider(80, L"GOST test provider"), key_(makeKey()) {}

boost::shared_ptr<crypto::IHash> GostTestProvider::hash(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                        boost::string_view algorithm) const {
    const EVP_MD* digest = digestOf(algorithm);
    if (digest == nullptr) {
        // An unknown OID gives a null hash and leaves the count unchanged.
        return {};
    }
    ++hashes_;
    const std::string der = certificate ? certificate->raw() : std::string();
    // Signing uses the provider's own key whatever the certificate. For verifying, an empty
    // certificate falls back to that key, but bytes that cannot be read give a null key and no
    // fallback.
    return boost::make_shared<GostTestHash>(digest, key_, der.empty() ? key_ : publicKeyOf(der));
}

void GostTestProvider::writeKeys(const fs::path& privateKey, const fs::path& publicKey) const {
    writePem(privateKey, [this](BIO* bio) {
        // No cipher is given, so the private key is written unencrypted and the openssl tool asks
        // for no password.
        return PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    writePem(publicKey, [this](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key_.get()); });
}

}  // namespace korvo::plugin::xml_test
