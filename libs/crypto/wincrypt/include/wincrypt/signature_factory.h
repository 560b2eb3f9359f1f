#pragma once

#include "crypto_core/signature_factory.h"
#include "crypto_core/signed_attribute.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <functional>
#include <memory>
#include <vector>

// The CryptoAPI back end's signature factory: CMS signatures made with a CSP private key, verified by the library,
// and time-stamped as CAdES-T by a transformer that the chooser of the back end gives.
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
// other. It fills the CMS creators and validator; the time stamp comes from `timestamp`, a maker of the OpenSSL back
// end's CAdES-T or XAdES-T step, which this back end does not link. The chooser of this factory sets the certificate
// loader, and for "xmldsig" the XML creators and validator (wincrypt/xmldsig.h, korvo_crypto_wincrypt_xml).
class SignatureFactory : public crypto::SignatureFactory {
public:
    SignatureFactory(boost::string_view kind, CadesTMaker timestamp);
};

}  // namespace korvo::plugin::wincrypt
