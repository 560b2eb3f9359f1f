#pragma once

#include "xml_dsign/xml_dsign.h"

#include "crypto_core/i_certificate.h"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <istream>
#include <memory>
#include <sstream>

// Signing without ever building the document: it is read once as a stream, which gives its written form and the
// canonical form the signature digests (of the whole document for "gost" and "xades", of the signed element for a
// SMEV "detached" signature); the signature is built and signed in a small document that stands in for it and is
// written into the written form where the receiving element ends.
namespace korvo::plugin::xml::internal {

// signDocument for a context and document that allow it, with the same checks, failures and bytes; `checkSigner`
// runs once the document has been read, before anything is signed. None, with the stream back where it began, when
// the parsed document must be signed instead (signParsed): another context (an element not in the exclusive canonical
// form, an enveloped signature of one element, XPaths of other forms), or a document where the stream cannot tell the
// element (an XPath that selects more than one, or one found only through a later declaration; the Id missing or
// carried by several elements; the receiving element missing or inside the signed one).
std::unique_ptr<std::stringstream> signStreamed(std::istream& data,
                                                const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                const SignatureContext& context,
                                                const std::function<void()>& checkSigner);

}  // namespace korvo::plugin::xml::internal
