/*
 * Computes, signs and verifies hashes with a CryptoAPI hash object tied to one provider context.
 * The constructors get that context from a certificate's private key or from a provider, and end
 * up in open(). Data goes in through create(), after which sign() or verify() works on the same
 * hash_. Reading the value finalises the hash object, so it takes no more data after create().
 */
#include "wincrypt/hash.h"

#include "backend_internal.h"
#include "block_reader.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "wincrypt/certificate.h"
#include "wincrypt/private_key.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"

#include <boost/make_shared.hpp>

#include <utility>

namespace korvo::plugin::wincrypt {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

ALG_ID algorithmOf(boost::string_view oid) {
    const auto algorithm = tools::oid_to_alg_id(oid);
    if (!algorithm) {
        raiseLastError("CryptFindOIDInfo", BOOST_CURRENT_LOCATION);
    }
    return *algorithm;
}

}  // namespace

// provider_ is built from privateKey_, so privateKey_ has to be declared before it in the class. A
// null or foreign certificate gives a PrivateKey without a context, which the empty check below
// turns into an error.
Hash::Hash(const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view oid)
    : certificate_(certificate),
      privateKey_(boost::make_shared<PrivateKey>(certificate)),
      // Borrowed: the private key owns the context and outlives this handle.
      provider_(privateKey_->prov()) {
    const ALG_ID algorithm = algorithmOf(oid);
    if (provider_.empty()) {
        raiseLastError("CryptAcquireCertificatePrivateKey", BOOST_CURRENT_LOCATION);
    }
    open(algorithm);
}

Hash::Hash(const crypto::IProvider& provider, boost::string_view oid) : provider_(provider, nullptr) {
    const ALG_ID algorithm = algorithmOf(oid);
    if (provider_.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
    }
    open(algorithm);
}

// Adds the certificate that verify() takes the public key from; a Hash built from a provider alone
// has none, and its verify() throws.
Hash::Hash(const crypto::IProvider& provider, boost::string_view oid, boost::shared_ptr<crypto::ICertificate> verifier)
    : Hash(provider, oid) {
    certificate_ = std::move(verifier);
}

Hash::Hash(const crypto::IProvider& provider, ALG_ID algorithm) : provider_(provider, nullptr) {
    if (provider_.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
    }
    open(algorithm);
}

Hash::~Hash() = default;

void Hash::open(ALG_ID algorithm) {
    KORVO_WINCRYPT_CHECK(CryptCreateHash, provider_.get(), algorithm, 0, 0, hash_.put());
}

std::string Hash::create(std::istream& data) {
    internal::BlockReader blocks(data);
    // An empty stream and one whose length is a multiple of the block still end with a call of 0 bytes.
    while (blocks.next()) {
        KORVO_WINCRYPT_CHECK(CryptHashData, hash_.get(), reinterpret_cast<BYTE*>(const_cast<char*>(blocks.data())),
                             static_cast<DWORD>(blocks.size()), 0);
    }
    // The loop also ends on a read error; without this check the hash of a truncated stream would
    // pass for a good one.
    if (blocks.bad()) {
        exception::ApplicationException failure(exception::ApplicationErrors::generalError);
        exception::setValue(failure, "hash: the data could not be read");
        KORVO_THROW(failure);
    }
    // The first call passes no buffer and only asks for the size, the second fills the string.
    DWORD length = 0;
    KORVO_WINCRYPT_CHECK(CryptGetHashParam, hash_.get(), HP_HASHVAL, nullptr, &length, 0);
    std::string value(length, '\0');
    KORVO_WINCRYPT_CHECK(CryptGetHashParam, hash_.get(), HP_HASHVAL, reinterpret_cast<BYTE*>(value.data()), &length, 0);
    value.resize(std::min<std::size_t>(length, value.size()));
    return value;
}

// keySpec picks which key pair of the container signs. A reported length of 0 skips the second
// call and gives an empty signature.
std::string Hash::signImpl(DWORD keySpec) {
    DWORD length = 0;
    KORVO_WINCRYPT_CHECK(CryptSignHashW, hash_.get(), keySpec, nullptr, 0, nullptr, &length);
    std::string signature(length, '\0');
    if (length > 0) {
        KORVO_WINCRYPT_CHECK(CryptSignHashW, hash_.get(), keySpec, nullptr, 0,
                             reinterpret_cast<BYTE*>(signature.data()), &length);
        signature.resize(std::min<std::size_t>(length, signature.size()));
    }
    return signature;
}

// Tries the key exchange key and, if that throws, the signature key. When the second also fails or
// gives an empty string, the caller gets the first exception.
std::string Hash::sign() {
    std::exception_ptr first;
    try {
        return signImpl(AT_KEYEXCHANGE);
    } catch (...) {
        first = std::current_exception();
    }
    // A container that holds only a signature key; its own failure says less than the first one.
    try {
        std::string signature = signImpl(AT_SIGNATURE);
        if (!signature.empty()) {
            return signature;
        }
    } catch (...) {
    }
    std::rethrow_exception(first);
}

bool Hash::verify(boost::string_view signature) {
    if (!certificate_) {
        KORVO_THROW(CryptoException(CryptoErrors::PublicKeyNotFound));
    }
    // Filled only when the certificate belongs to this back end and has a context; the import uses
    // the same provider context as hash_.
    HCRYPTKEY key;
    if (const Certificate* own = certificate_->asWincrypt(); own != nullptr && own->context() != nullptr) {
        KORVO_WINCRYPT_CHECK(CryptImportPublicKeyInfo, provider_.get(), internal::standardEncoding,
                             &own->context()->info->subjectPublicKeyInfo, key.put());
    }
    if (CryptVerifySignatureW(hash_.get(), reinterpret_cast<const BYTE*>(signature.data()),
                              static_cast<DWORD>(signature.size()), key.get(), nullptr, 0)) {
        return true;
    }
    // Only a mismatch is an answer of false; other API failures throw, so callers can tell a wrong
    // signature from a check that could not run.
    if (GetLastErrorEx() == static_cast<DWORD>(NTE_BAD_SIGNATURE)) {
        return false;
    }
    raiseLastError("CryptVerifySignatureW", BOOST_CURRENT_LOCATION);
}

}  // namespace korvo::plugin::wincrypt
