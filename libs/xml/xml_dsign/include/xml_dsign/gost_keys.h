#pragma once

#include "xml_dsign/xml_dsign.h"

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_hash.h"
#include "crypto_core/i_provider.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>

namespace korvo::plugin::xml {

// What the signature library hands to the GOST handlers as a key: the certificate whose key is meant and the
// provider that hashes, signs and verifies with it. The handlers take their provider from here, so signatures
// through different providers never use one another's.
class GostKey : public XSECCryptoKey {
public:
    const boost::shared_ptr<crypto::ICertificate>& certificate() const { return certificate_; }
    const boost::shared_ptr<crypto::IProvider>& provider() const { return provider_; }
    // The hash object that hashes the signed data and then signs it or checks a value, for the hash OID. The
    // provider's hash for the certificate; no provider is CryptoException 30034, a provider without the hash 30008.
    virtual boost::shared_ptr<crypto::IHash> hash(boost::string_view hashOid) const;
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
    using CertificateReader = Verifier::CertificateReader;
    using Hasher = Verifier::Hasher;

    PublicKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
              const boost::shared_ptr<crypto::IProvider>& provider, Hasher hasher = {});
    // The certificate of a ds:X509Certificate or BinarySecurityToken text (Base64, line breaks and blanks allowed).
    // Invalid Base64 is base64::DecodeError; a reader that makes nothing is CryptoException 30014.
    PublicKey(const XMLCh* base64Certificate, const CertificateReader& reader,
              const boost::shared_ptr<crypto::IProvider>& provider, Hasher hasher = {});
    // The certificate of such a text alone, made by the reader with the same errors.
    static boost::shared_ptr<crypto::ICertificate> readCertificate(const XMLCh* base64Certificate,
                                                                   const CertificateReader& reader);
    boost::shared_ptr<crypto::IHash> hash(boost::string_view hashOid) const override;
    XSECCryptoKey* clone() const override;

private:
    Hasher hasher_;
};

}  // namespace korvo::plugin::xml
