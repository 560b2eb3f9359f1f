#pragma once

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_hash.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/transform_chain.h"

#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <functional>
#include <string>
#include <vector>

// XML signatures over xml-security-c with the GOST handlers: one ds:Signature made and signed in a document, and
// every signature of a document checked.
namespace korvo::plugin::xml {

namespace constant {
// The Type of the XAdES Reference to the signed properties.
inline constexpr wchar_t signed_properties_reference_type[] = L"http://uri.etsi.org/01903#SignedProperties";
// The OASIS WS-Security 1.0 extension namespace: a signature whose parent is in it takes its certificate from the
// BinarySecurityToken beside it.
inline constexpr wchar_t wsseNamespace[] =
    L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
}  // namespace constant

// The parameters of one XML signature; the signature factories fill it from the request.
struct SignatureContext {
    std::string type;              // the kind the factory chose; not read here
    std::string canonicalization;  // of SignedInfo; empty: exclusive canonical XML without comments
    std::string referenceNS;       // non-empty: the Id attribute is named "<referenceNS>:Id"
    std::string referenceURI;      // the Id value of the element to sign when none is handed in
    std::string elementToSignXPath;
    std::string signToElementXPath;
    crypto::TransformChain transforms;  // of the main Reference, ranked by place when signed
    bool xades = false;                 // the XAdES qualifying properties and a Reference to them
    bool addKeyInfo = false;            // the signer's certificate in ds:KeyInfo
    bool timestamp = false;             // with xades: the empty frame of a signature time stamp
};

// The qualified name of the Id attribute that names the signed element: "Id", or "<referenceNS>:Id".
std::wstring idAttributeName(const SignatureContext& context);

// Builds one ds:Signature over the element to sign (its Id value, an "SigId-<uuid>" it is given when it has none,
// or the whole document), appends it to the receiving element (the document element when there is none) and signs
// it there with the certificate's key through the certificate's provider (provider(true); none is CryptoException
// 30034). Returns the signature element. The receiving element being the signed element or inside it is Xml error
// 31012. An Id value the Reference would name that another element also carries (as Id, ID or id, in any namespace)
// is ApplicationException 20022 with the value attached, before anything is signed. A transform other than the
// enveloped-signature, exclusive-canonicalisation and SMEV ones is CryptoException 30008 with the URI attached; the
// transforms are written in the order of their places (enveloped first, SMEV last), whatever order the context lists.
// Failures of the libraries are logged ("xml signature ...") and are CryptoException 30036 with their message; an
// "Xml" error is a CryptoException of the same code; errors of the certificate, the provider and the key pass
// unchanged. The Id it adds stays on a failure.
XmlElement signXml(XmlDocument& document, boost::optional<XmlElement>& elementToSign,
                   boost::optional<XmlElement>& signToElement,
                   const boost::shared_ptr<crypto::ICertificate>& certificate, const SignatureContext& context);

// One checked signature: the certificate whose public key checked it, and whether its value and every digest match.
struct SignatureInfo {
    boost::shared_ptr<crypto::ICertificate> certificate;
    bool valid = false;
};

// What checking needs of a back end, so that the XML library needs only the crypto core's interfaces.
struct Verifier {
    // Makes a certificate of the crypto core from DER bytes, whichever back end; errors propagate.
    using CertificateReader = std::function<boost::shared_ptr<crypto::ICertificate>(const std::string& der)>;
    // The hash object of the provider that checks values with the certificate's public key, for the hash OID. A
    // back end whose hash for a certificate opens its private key passes one, so that anybody's signature can be
    // checked.
    using Hasher = std::function<boost::shared_ptr<crypto::IHash>(
        const crypto::IProvider& provider, const boost::shared_ptr<crypto::ICertificate>&, boost::string_view hashOid)>;

    // The certificate of the DER bytes of a ds:X509Certificate or BinarySecurityToken.
    CertificateReader certificate;
    // The provider that digests and checks for that certificate; none is CryptoException 30034.
    std::function<boost::shared_ptr<crypto::IProvider>(const boost::shared_ptr<crypto::ICertificate>&)> provider;
    // The hash object that checks a signature value with the certificate's public key; empty: the provider's
    // hash for the certificate.
    Hasher hasher;
};

// Checks every ds:Signature of the document, in document order: one row per signature that carries a certificate
// (the first BinarySecurityToken beside a signature in a WS-Security header, else the first X.509 certificate of its
// KeyInfo). The WS-Security references are replaced in the document first, as the signatures expect.
//
// Nothing outside the document is ever read: a Reference URI other than "" or "#id" is ApplicationException 20022
// with the URI attached, a transform other than the enveloped-signature, canonical-XML and SMEV ones CryptoException
// 30008 with its URI, both before the library reads the signature; the References of every ds:Manifest that a
// Reference of Type Manifest names are held to the same. A Reference is read by its schema and its chain digested as
// it stands (any other shape, a SMEV transform before another, is 20022), and no more is read than secure validators
// read: more than 30 References in a SignedInfo or Manifest, more than 5 transforms in a Reference, or a manifest
// read more than once is 20022, before anything is digested; a check that would canonicalise and digest more octets,
// all its signatures together, than 32 times the document's bytes and 1 MiB ends with 20022 there. A value or digest
// that does not match, or an Id value named by a Reference that more than one element carries, is a row that is not
// valid, logged ("validation error: "). A signature the library cannot read is logged and ApplicationException 20022
// with its message; an "Xml" error is a CryptoException of the same code; errors of the certificate and the provider
// pass unchanged.
std::vector<SignatureInfo> verifyXmlSignatures(XmlDocument& document, const Verifier& verifier);
// The same for the document read from the stream to its end, without building the whole of it where its signatures
// allow (each Reference names the whole document enveloped in its exclusive canonical form, or an element inside a
// signature): the signatures are checked with their ancestors around them, the digests over the canonical form made
// as it was read. Otherwise the document is parsed whole (read again from where the stream began). A document that
// does not parse fails as XmlDocument's parse does.
std::vector<SignatureInfo> verifyXmlSignatures(std::istream& document, const Verifier& verifier);

}  // namespace korvo::plugin::xml
