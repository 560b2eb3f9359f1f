#pragma once

#include "xml_dsign/signed_document.h"
#include "xml_dsign/xml_dsign.h"

#include "crypto_core/i_certificate.h"

#include <boost/shared_ptr.hpp>

#include <iosfwd>
#include <memory>
#include <sstream>

namespace korvo::plugin::crypto::format {
struct Signature;
}  // namespace korvo::plugin::crypto::format

// What every back end's XML creator does around signXml, whichever provider holds the key: the signature context of
// a signing request and the whole signed document.
namespace korvo::plugin::xml {

// The context of the request's "xml" options by their "type": "" (the request's own options, a time stamp when one
// is required), "gost", "detached" or "xades" (exact); CryptoException 30009 for any other type.
SignatureContext requestContext(const crypto::format::Signature& request);

// Signs an XML document: reads it (as a stream, never built whole, where the context and the document allow; else
// parsed whole) and, with a canonicalisation in the context, takes its exclusive canonical form as the document; finds
// the element to sign and the one to receive the signature by the context's XPaths, signs through the certificate's
// provider and writes the whole document back in the encoding its declaration names, as a SignedDocument that names the
// new signature.
// Raises XmlException 31009 for an XPath beyond the bounds of checkXPath, before the document is read,
// CryptoException 30029 for a certificate without the digital-signature key usage, 30021 for an algorithm the system
// does not sign with, 30028 (the XPath attached) when the element to sign is not found and 30027, after signing, when
// the receiving element is not. The same document and context give the same answer whether the document is read as
// a stream or parsed. The XML libraries must be running.
std::unique_ptr<std::stringstream> signDocument(std::istream& data,
                                                const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                const SignatureContext& context);

}  // namespace korvo::plugin::xml
