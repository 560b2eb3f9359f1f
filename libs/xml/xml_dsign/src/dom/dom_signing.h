#pragma once

#include "dom/prepared_transform.h"

#include "xml_dsign/xml_dsign.h"

#include "crypto_core/i_certificate.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <istream>
#include <memory>
#include <sstream>

// Signing in a DOM, where both roads of signDocument end: the whole parsed document, or the small document that
// stands in for one read as a stream (see signStreamed).
namespace korvo::plugin::xml::internal {

// Raises CryptoException 30029 for a certificate without the digital-signature key usage and 30021 for an algorithm
// the system does not sign with: the signer both roads check before they sign.
void checkSigner(const boost::shared_ptr<crypto::ICertificate>& certificate);

// signDocument on the parsed document, which every context and document allow.
std::unique_ptr<std::stringstream> signParsed(std::istream& data,
                                              const boost::shared_ptr<crypto::ICertificate>& certificate,
                                              const SignatureContext& context);

// signXml on a stand-in document: the signature goes into the receiving element (one of the stand-in), the element
// to sign (when given) is one in it, and the first of the main Reference's transforms digests the canonical pieces.
XmlElement signStandIn(XmlDocument& standIn, boost::optional<XmlElement> elementToSign, XmlElement receiver,
                       const CanonicalPieces& canonical, const boost::shared_ptr<crypto::ICertificate>& certificate,
                       const SignatureContext& context);

}  // namespace korvo::plugin::xml::internal
