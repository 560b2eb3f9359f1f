#pragma once

#include "wincrypt/signature_factory.h"

#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/xml_dsign.h"
#include "xml_dsign/xml_signature_initializer.h"

#include <memory>
#include <sstream>
#include <vector>

// The CryptoAPI back end's XML signatures: the creators of the kind "xmldsig" and its validator, over the XML
// libraries (korvo_crypto_wincrypt_xml, linked by the chooser of the back end alone).
namespace korvo::plugin::wincrypt::xmldsig {

// Signs an XML document with a CSP private key: parses it (and, with a canonicalisation in the context, takes its
// exclusive canonical form as the document), finds the element to sign and the one to receive the signature by the
// context's XPaths, signs through the certificate's provider and writes the whole document back in the encoding its
// declaration names. Raises CryptoException 30029 for a certificate without the digital-signature key usage, 30021
// for an algorithm the system does not sign with, 30028 (the XPath attached) when the element to sign is not found
// and 30027, after signing, when the receiving element is not; a cancelled password prompt is ApplicationException
// 20003. The XML libraries are kept running while it lives.
class Creator : public wincrypt::Creator {
public:
    Creator(xml::SignatureContext context, std::vector<crypto::SignedAttribute> attributes);
    ~Creator() override;

    std::unique_ptr<std::stringstream> operator()(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                  std::istream& data) const override;

    const xml::SignatureContext& context() const { return context_; }

private:
    xml::SignatureContext context_;
    xml::XmlGlobalInitializer platforms_;
    xml::XmlSignatureInitializer signatures_;
};

namespace gost {
// Enveloped over the whole document.
class Creator : public xmldsig::Creator {
public:
    using xmldsig::Creator::Creator;
};
}  // namespace gost

namespace detached {
// Over the element of the request's Id or XPath, with the SMEV transform.
class Creator : public xmldsig::Creator {
public:
    using xmldsig::Creator::Creator;
};
}  // namespace detached

namespace xades {
// Enveloped over the whole document, with the XAdES qualifying properties (and the frame of a time stamp).
class Creator : public xmldsig::Creator {
public:
    using xmldsig::Creator::Creator;
};
}  // namespace xades

// Checks the signatures of an XML document, each with the certificate it carries (never with a private key): valid
// when there is at least one, every one verifies and, when a certificate is given, every one was made by it. A
// signature that names anything outside the document, or a transform that is not a canonicalisation, the enveloped
// or the SMEV one, is an error before anything is read. An "Xml" error is a CryptoException of the same code.
class Validator : public crypto::SignatureFactory::Validator {
public:
    Validator();
    ~Validator() override;

    bool operator()(const boost::shared_ptr<crypto::ICertificate>& certificate, std::istream& signature,
                    std::istream* data) const override;

private:
    xml::XmlGlobalInitializer platforms_;
    xml::XmlSignatureInitializer signatures_;
};

// Sets the factory's creator (by the request's "xml" type) and its validator. The chooser of the back end calls it for
// the kind "xmldsig".
void fill(SignatureFactory& factory);

}  // namespace korvo::plugin::wincrypt::xmldsig
