/*
 * Carries a certificate and a provider through the XML security library in the form of its key
 * type. GostKey holds the pair, and PrivateKey and PublicKey pass it on to their clones. A public
 * key can also start from the Base64 text of a certificate, which readCertificate decodes and
 * hands to the caller's reader before the base class is built.
 */
#include "xml_dsign/gost_keys.h"

#include "xsec_support.h"

#include "crypto_errors/crypto_exception.h"
#include "shared/base64.h"
#include "shared/exception.h"

#include <sstream>
#include <utility>

namespace korvo::plugin::xml {
namespace {

boost::shared_ptr<crypto::ICertificate> readCertificate(const XMLCh* base64Certificate,
                                                        const PublicKey::CertificateReader& reader) {
    std::ostringstream der;
    // XML Base64 content may be wrapped; the white space is no part of the value.
    base64::decode(internal::utf8(base64Certificate), der, " \t\r\n");
    // The reader gets the decoded bytes, zero bytes included. An empty result becomes
    // CertificateNotFound here, so a key made from text never starts without a certificate.
    auto certificate = reader(der.str());
    if (!certificate) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::CertificateNotFound));
    }
    return certificate;
}

}  // namespace

GostKey::GostKey(boost::shared_ptr<crypto::ICertificate> certificate, boost::shared_ptr<crypto::IProvider> provider)
    : certificate_(std::move(certificate)), provider_(std::move(provider)) {}

XSECCryptoKey::KeyType GostKey::getKeyType() const {
    return KEY_NONE;
}

const XMLCh* GostKey::getProviderName() const {
    return nullptr;
}

PrivateKey::PrivateKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
                       const boost::shared_ptr<crypto::IProvider>& provider)
    : GostKey(certificate, provider) {}

// The caller owns the new key, which is built on the same certificate and provider.
XSECCryptoKey* PrivateKey::clone() const {
    return new PrivateKey(certificate(), provider());
}

PublicKey::PublicKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
                     const boost::shared_ptr<crypto::IProvider>& provider)
    : GostKey(certificate, provider) {}

PublicKey::PublicKey(const XMLCh* base64Certificate, const CertificateReader& reader,
                     const boost::shared_ptr<crypto::IProvider>& provider)
    : GostKey(readCertificate(base64Certificate, reader), provider) {}

XSECCryptoKey* PublicKey::clone() const {
    return new PublicKey(certificate(), provider());
}

}  // namespace korvo::plugin::xml
