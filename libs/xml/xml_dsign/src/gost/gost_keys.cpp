/*
 * Lets a certificate and its crypto provider travel through the library as a key, from which the
 * algorithm handler draws its hashes. GostKey makes the hash from the provider, while PublicKey
 * prefers a hasher given by the caller. Clones share the certificate and provider through their
 * shared pointers.
 */
#include "xml_dsign/gost_keys.h"

#include "xsec/xsec_support.h"

#include "process/crypto_exception.h"
#include "process/exception.h"

#include <utility>

namespace korvo::plugin::xml {

boost::shared_ptr<crypto::ICertificate> PublicKey::readCertificate(const XMLCh* base64Certificate,
                                                                   const CertificateReader& reader) {
    auto certificate = reader(internal::base64Binary(internal::utf8(base64Certificate)));
    // Turning null into an exception here lets callers such as signerOf use the result unchecked.
    if (!certificate) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::CertificateNotFound));
    }
    return certificate;
}

GostKey::GostKey(boost::shared_ptr<crypto::ICertificate> certificate, boost::shared_ptr<crypto::IProvider> provider)
    : certificate_(std::move(certificate)), provider_(std::move(provider)) {}

XSECCryptoKey::KeyType GostKey::getKeyType() const {
    // None of the library's key kinds is claimed; the handler recognises these keys by
    // dynamic_cast instead.
    return KEY_NONE;
}

const XMLCh* GostKey::getProviderName() const {
    return nullptr;
}

boost::shared_ptr<crypto::IHash> GostKey::hash(boost::string_view hashOid) const {
    return internal::providerHash(provider_, certificate_, hashOid);
}

PrivateKey::PrivateKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
                       const boost::shared_ptr<crypto::IProvider>& provider)
    : GostKey(certificate, provider) {}

XSECCryptoKey* PrivateKey::clone() const {
    return new PrivateKey(certificate(), provider());
}

PublicKey::PublicKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
                     const boost::shared_ptr<crypto::IProvider>& provider, Hasher hasher)
    : GostKey(certificate, provider), hasher_(std::move(hasher)) {}

// The certificate is read before anything is built, so one that cannot be read throws and leaves
// no key behind.
PublicKey::PublicKey(const XMLCh* base64Certificate, const CertificateReader& reader,
                     const boost::shared_ptr<crypto::IProvider>& provider, Hasher hasher)
    : PublicKey(readCertificate(base64Certificate, reader), provider, std::move(hasher)) {}

boost::shared_ptr<crypto::IHash> PublicKey::hash(boost::string_view hashOid) const {
    // Without a hasher the provider makes the hash, as for any GostKey.
    if (!hasher_) {
        return GostKey::hash(hashOid);
    }
    // The hasher takes the provider by reference, so null has to be refused before it is
    // dereferenced.
    if (!provider()) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::XmlCryptoProviderNotFound));
    }
    auto made = hasher_(*provider(), certificate(), hashOid);
    if (!made) {
        internal::fail(crypto::exception::CryptoErrors::AlgorithmNotFound, std::string(hashOid), "PublicKey");
    }
    return made;
}

XSECCryptoKey* PublicKey::clone() const {
    // The hasher goes along, or the copy would fall back to the provider's own hash.
    return new PublicKey(certificate(), provider(), hasher_);
}

}  // namespace korvo::plugin::xml
