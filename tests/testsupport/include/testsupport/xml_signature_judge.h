#pragma once

#include "testsupport/openssl_tool.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <string>
#include <vector>

// The independent judge of XML signatures: libxml2's canonical XML and the openssl tool with the gost engine, never
// the product's XML library. It also signs the independent way, for documents "signed elsewhere".
namespace korvo::plugin::testsupport {

struct XmlVerdict {
    bool valid = false;  // at least one ds:Signature, and every one of them good
    bool judged = true;  // false when the judge met what it does not judge (the report names it)
    int signatures = 0;  // how many were judged
    std::string report;  // a line per signature and Reference, the first failure last
};

// Judges every ds:Signature of the document. Each Reference ("" or "#id" by an Id, ID or id attribute; the
// enveloped-signature transform and the canonical-XML transforms, exclusive with its prefix list, with or without
// comments) is canonicalised by libxml2 (inclusive Canonical XML 1.0 when its transforms leave a node set), digested
// by `openssl dgst` and compared with its DigestValue; the SignatureValue is checked by `openssl pkeyutl -verify` over
// the digest of the canonical SignedInfo, with the public key of the KeyInfo certificate. GOST R 34.10-2012 (256 and
// 512 bits) and GOST R 34.10-2001. Any other transform or algorithm is a failure. Working files go into the folder.
XmlVerdict judgeXmlSignatures(const std::string& document, const boost::filesystem::path& folder);

// The SignatureValue of every ds:Signature alone, as judgeXmlSignatures checks it (libxml2's canonical SignedInfo in
// its place in the document, digested and verified by the openssl tool), its References left unjudged: for
// signatures whose References take a transform the judge does not know, such as the SMEV transform.
XmlVerdict judgeXmlSignatureValues(const std::string& document, const boost::filesystem::path& folder);

// libxml2's canonical form of the document, or of the subtree of the element that carries the Id (an Id, ID or id
// attribute) when one is given: Exclusive XML Canonicalization with the prefixes of an InclusiveNamespaces list
// ("#default" for the default namespace), or Canonical XML 1.0; comments kept or not. Throws std::runtime_error when
// libxml2 cannot read or canonicalise it.
std::string canonicalXmlOf(const std::string& document, const std::string& id, bool exclusive, bool comments,
                           const std::vector<std::string>& prefixes = {});

// libxml2's canonical form of the document, or of the subtree of the element that carries the Id, in the form of any
// canonical-XML algorithm URI (see xmljudge::canonicalForm): without the first ds:Signature when `withoutSignature`;
// comments only when the algorithm keeps them and `comments` allows it (a Reference by Id or "" leaves them out).
// Throws std::runtime_error when libxml2 cannot read or canonicalise it.
std::string canonicalFormOf(const std::string& document, const std::string& id, bool withoutSignature,
                            const std::string& algorithm, bool comments, const std::string& prefixList = {});

// libxml2's Canonical XML 1.1 (without comments) of the document, or of the subtree of the element that carries the
// Id, whose left-out ancestors' xml:base values are joined onto its own. Throws std::runtime_error when libxml2 cannot
// read or canonicalise it. (xmllint --c14n11 writes whole documents only.)
std::string canonicalXml11Of(const std::string& document, const std::string& id);

// `openssl ts -verify` of the XAdES EncapsulatedTimeStamp of a signature (the first by default, in document order)
// over libxml2's exclusive canonical form of its SignatureValue element, with the authority's root as the trust
// anchor. Exit code 1 and a note when that signature carries no time stamp.
OpensslRun verifyXadesTimeStamp(const std::string& document, const boost::filesystem::path& authorityRoot,
                                const boost::filesystem::path& folder, std::size_t signature = 0);

// A GOST R 34.10-2012 key (256 bits, parameter set A, or 512 bits, set A) and a self-signed certificate for it with
// the digital-signature key usage, made by the openssl tool: key.pem and certificate.pem in the folder.
struct GostIdentity {
    boost::filesystem::path key;
    boost::filesystem::path certificate;
};
GostIdentity makeGostIdentity(const boost::filesystem::path& folder, bool long512, const std::string& commonName);

// An enveloped signature made the independent way: a ds:Signature appended to the document element with one
// Reference "" (enveloped-signature, exclusive canonicalisation), digests over libxml2's exclusive canonical forms
// and the signature value by the openssl tool with the identity's key, its certificate in KeyInfo. The document is
// written back in its own encoding. Throws std::runtime_error when a step fails.
std::string signXmlIndependently(const std::string& document, const GostIdentity& identity, bool long512,
                                 const boost::filesystem::path& folder);

}  // namespace korvo::plugin::testsupport
