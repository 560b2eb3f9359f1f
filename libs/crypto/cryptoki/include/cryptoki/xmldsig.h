#pragma once

#include "cryptoki/signature_factory.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/xml_dsign.h"
#include "xml_dsign/xml_signature_initializer.h"

#include <memory>
#include <sstream>
#include <vector>

// The token back end's XML signatures, over the XML libraries (korvo_cryptoki_xml, linked by the chooser of the back
// end alone).
namespace korvo::plugin::cryptoki::xmldsig {

// Signs an XML document with a key on the token: the XML library digests and signs through the certificate's
// provider, the token's, which asks for the PIN. Raises CryptoException 30029 for a certificate without the
// digital-signature key usage, 30021 for an algorithm the system does not sign with, 30028 (the XPath attached)
// when the element to sign is not found and 30027, after signing, when the receiving element is not; the token's
// errors (30017 for a failed login) pass unchanged. The XML libraries are kept running while it lives.
class Creator : public cryptoki::Creator {
public:
    Creator(boost::shared_ptr<Device> device, xml::SignatureContext context,
            std::vector<crypto::SignedAttribute> attributes);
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

// Sets the factory's creator (by the request's "xml" type) for the device. The chooser of the back end calls it for
// the kind "xmldsig".
void fill(SignatureFactory& factory, const boost::shared_ptr<Device>& device);

}  // namespace korvo::plugin::cryptoki::xmldsig
