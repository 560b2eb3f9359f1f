#pragma once

#include "crypto_core/signature_factory.h"
#include "crypto_core/signed_attribute.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The token back end's signature factory: signatures made with a key that lives on a token. CMS signatures are
// built through the token base's services (the OpenSSL back end with the token's key pair wrapped by the token
// engine); XML signatures by the XML library through the certificate's provider, which digests and signs on the
// token. Verification is not the token's: a signature made here is checked like any other, with the certificate it
// carries, by the validator the chooser (crypto_select) gives, with the time-stamp steps, the XML creators and the
// certificate loader.
namespace korvo::plugin::cryptoki {

class Device;

// Common base of the creators: the device, the OpenSSL CMS flags (0 for XML) and the signed attributes to add.
class Creator : public crypto::SignatureFactory::Creator {
public:
    Creator(boost::shared_ptr<Device> device, std::uint32_t flags, std::vector<crypto::SignedAttribute> attributes);

    boost::shared_ptr<Device> device;
    std::uint32_t flags;
    std::vector<crypto::SignedAttribute> attributes;
};

namespace binary {

// A CAdES-BES CMS SignedData made with the certificate's key pair on the token, after the user's PIN. Each call opens
// its own session and logs in and out; every exit closes the session, logs out and frees the wrapped engine session.
// Raises CryptoException 30011 when the device has no token interface, 30029 for a certificate without the
// digital-signature key usage, 30021 for an algorithm the system does not sign with, 30019 when the certificate is
// not on the token, 30017 when the login fails, 30002 when the token holds no public key, 30005 when none is the
// certificate's, 30001 when its private key is missing; CryptokiException for refusals of the token and
// SslException for the engine's and OpenSSL's. A module that is no token base cannot log in: 30017.
class Creator : public cryptoki::Creator {
public:
    using cryptoki::Creator::Creator;
    std::unique_ptr<std::stringstream> operator()(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                  std::istream& data) const override;
};

namespace attached {
// The signed data inside the message.
class Creator : public binary::Creator {
public:
    // CMS_BINARY | CMS_NOSMIMECAP | CMS_STREAM | CMS_CADES
    static constexpr std::uint32_t cmsFlags = 0x101280;
    Creator(boost::shared_ptr<Device> device, std::vector<crypto::SignedAttribute> attributes);
};
}  // namespace attached

namespace detached {
// The signed data left out of the message.
class Creator : public binary::Creator {
public:
    // CMS_DETACHED | CMS_NOSMIMECAP | CMS_STREAM | CMS_CADES
    static constexpr std::uint32_t cmsFlags = 0x101240;
    Creator(boost::shared_ptr<Device> device, std::vector<crypto::SignedAttribute> attributes);
};
}  // namespace detached

}  // namespace binary

// The factory for one device and one signature kind: "attached", "detached" or "xmldsig" (exact); CryptoException
// 30009 for any other. It fills the CMS creators; the time stamp comes from `timestamp`, a maker of the OpenSSL back
// end's CAdES-T or XAdES-T step, which this back end does not link. The chooser of this factory sets the certificate
// loader and the validator, and for "xmldsig" the XML creators (cryptoki/xmldsig.h, korvo_cryptoki_xml).
class SignatureFactory : public crypto::SignatureFactory {
public:
    SignatureFactory(const boost::shared_ptr<Device>& device, boost::string_view kind, CadesTMaker timestamp);
};

}  // namespace korvo::plugin::cryptoki
