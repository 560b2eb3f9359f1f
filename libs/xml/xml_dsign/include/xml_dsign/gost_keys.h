#pragma once

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_provider.h"

#include <boost/shared_ptr.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>

#include <functional>
#include <string>

namespace korvo::plugin::xml {

// What the signature library hands to the GOST handlers as a key: the certificate whose key is meant and the
// provider that hashes, signs and verifies with it. The handlers take their provider from here, so signatures
// through different providers never use one another's.
class GostKey : public XSECCryptoKey {
public:
    const boost::shared_ptr<crypto::ICertificate>& certificate() const { return certificate_; }
    const boost::shared_ptr<crypto::IProvider>& provider() const { return provider_; }
    // No key type of the library's own; no provider name.
    KeyType getKeyType() const override;
    const XMLCh* getProviderName() const override;

protected:
    GostKey(boost::shared_ptr<crypto::ICertificate> certificate, boost::shared_ptr<crypto::IProvider> provider);

private:
    boost::shared_ptr<crypto::ICertificate> certificate_;
    boost::shared_ptr<crypto::IProvider> provider_;
};

// The signer's key: signing is given one of these.
class PrivateKey : public GostKey {
public:
    PrivateKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
               const boost::shared_ptr<crypto::IProvider>& provider);
    XSECCryptoKey* clone() const override;
};

// The key that verifies: the public key of its certificate.
class PublicKey : public GostKey {
public:
    // Makes a certificate of the crypto core from DER bytes, whichever back end; errors propagate.
    using CertificateReader = std::function<boost::shared_ptr<crypto::ICertificate>(const std::string& der)>;

    PublicKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
              const boost::shared_ptr<crypto::IProvider>& provider);
    // The certificate of a ds:X509Certificate or BinarySecurityToken text (Base64, line breaks and blanks allowed).
    // Invalid Base64 is base64::DecodeError; a reader that makes nothing is CryptoException 30014.
    PublicKey(const XMLCh* base64Certificate, const CertificateReader& reader,
              const boost::shared_ptr<crypto::IProvider>& provider);
    XSECCryptoKey* clone() const override;
};

}  // namespace korvo::plugin::xml
