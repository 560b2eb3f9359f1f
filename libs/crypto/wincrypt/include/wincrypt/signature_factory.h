#pragma once

#include "crypto_core/signature_factory.h"
#include "crypto_core/signed_attribute.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <vector>

// The CryptoAPI back end's signature factory: CMS signatures made with a CSP private key, verified by the library,
// and time-stamped as CAdES-T by the OpenSSL back end.
namespace korvo::plugin::wincrypt {

// Common base of the creators: the message flags handed to the private key and the signed attributes to add.
class Creator : public crypto::SignatureFactory::Creator {
public:
    Creator(unsigned long flags, std::vector<crypto::SignedAttribute> attributes);

    unsigned long flags;
    std::vector<crypto::SignedAttribute> attributes;

protected:
    // The certificate's private key, proven by a trial signature; CryptoException 30029 when its key usage is
    // absent or lacks the digital-signature bit.
    boost::shared_ptr<crypto::IPrivateKey> tryPrivateKey(
        const boost::shared_ptr<crypto::ICertificate>& certificate) const;
};

namespace binary {

// A CMS SignedData with indefinite lengths. Raises when the key writes nothing: an empty or partial message is never
// handed out as a signature.
class Creator : public wincrypt::Creator {
public:
    using wincrypt::Creator::Creator;
    std::unique_ptr<std::stringstream> operator()(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                  std::istream& data) const override;
};

namespace attached {
// The signed data inside the message.
class Creator : public binary::Creator {
public:
    explicit Creator(std::vector<crypto::SignedAttribute> attributes);
};
}  // namespace attached

namespace detached {
// The signed data left out of the message.
class Creator : public binary::Creator {
public:
    explicit Creator(std::vector<crypto::SignedAttribute> attributes);
};
}  // namespace detached

// Verifies a CMS signature with the signer certificate it carries; when a certificate is given, a signature by any
// other signer is not valid. Never raises.
class Validator : public crypto::SignatureFactory::Validator {
public:
    bool operator()(const boost::shared_ptr<crypto::ICertificate>& certificate, std::istream& signature,
                    std::istream* data) const override;
};

}  // namespace binary

// The factory for one signature kind: "attached", "detached" or "xmldsig" (exact); CryptoException 30009 for any
// other. The XML creators and validator (wincrypt/xmldsig.h) come with the XML libraries: a program that makes this
// factory links korvo_crypto_wincrypt_xml.
class SignatureFactory : public crypto::SignatureFactory {
public:
    explicit SignatureFactory(boost::string_view kind);
};

namespace xmldsig {
// Sets the factory's creator (by the request's "xml" type), its XAdES-T transformer (when a time stamp is required)
// and its validator.
void fill(SignatureFactory& factory);
}  // namespace xmldsig

}  // namespace korvo::plugin::wincrypt
