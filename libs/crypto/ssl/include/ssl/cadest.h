#pragma once

#include "crypto_core/signature_factory.h"

#include <iosfwd>
#include <memory>
#include <sstream>

// The CAdES-T transformers: they ask a time-stamp authority (RFC 3161 over HTTP POST) for a stamp on a finished
// signature, check the answer and put its token into the signature. The creator they receive is never called: the
// signature comes from the stream. The fields of crypto::CadesT say where to ask, how long to wait and, when set,
// which roots an authority's certificate must chain to.
namespace korvo::plugin::ssl::cadest::binary {

// CAdES-T for CMS signatures: the stamp covers the first signer's signature value and becomes its unsigned
// attribute id-aa-timeStampToken; the signed content and attributes stay as they are.
class Transformer : public crypto::CadesT {
public:
    using crypto::CadesT::CadesT;
    Transformer() = default;

    // Returns the stamped DER. Raises ApplicationException 20015 for a URL other than http or https or a signature
    // no request can be made over, 20016 when the authority refuses, 20017 when its answer does not match the
    // request or its token does not verify, 20018 for an answer that is no usable time-stamp response; SslException
    // 50009 when the token cannot be added; the network errors (time-out, transport, HTTP status) unchanged; and
    // boost::numeric::positive_overflow for a negative time-out. On failure nothing is returned.
    std::unique_ptr<std::stringstream> operator()(const crypto::SignatureFactory::Creator& creator,
                                                  std::istream& data) const override;
};

}  // namespace korvo::plugin::ssl::cadest::binary

namespace korvo::plugin::ssl::cadest::xmldsig {

// XAdES-T: the stamp covers the exclusive canonical form of the ds:SignatureValue of the signature that the signing
// just made (the one the xml::SignedDocument it is given names), asked for with its KeyInfo certificate's digest;
// its token's Base64 fills that signature's empty EncapsulatedTimeStamp. Other signatures of the document, stamped
// or not, are never touched. The document is written back in its own encoding without pretty-printing. Built with
// the XML libraries (korvo_crypto_ssl_xml).
class Transformer : public crypto::CadesT {
public:
    using crypto::CadesT::CadesT;
    Transformer() = default;

    // Raises CryptoException 30036, before anything is sent, when the data is no xml::SignedDocument or the signature
    // it names has no empty EncapsulatedTimeStamp, SignatureValue or KeyInfo certificate; the errors of the
    // authority's answer as the CMS transformer does; the XML library's errors as they come. On failure nothing is
    // returned.
    std::unique_ptr<std::stringstream> operator()(const crypto::SignatureFactory::Creator& creator,
                                                  std::istream& data) const override;
};

}  // namespace korvo::plugin::ssl::cadest::xmldsig
