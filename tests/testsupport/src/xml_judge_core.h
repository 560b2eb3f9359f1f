#pragma once

#include "testsupport/xml_signature_judge.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The part of the independent XML signature judge that needs libxml2 alone: which bytes each Reference and each
// SignedInfo digest, what an enveloped signature made the independent way holds, and the verdicts. The digests and
// the signature values come from the caller: the openssl tool for the test suites, OpenSSL in the process for the
// fuzz target, which cannot start a program per input.
namespace korvo::plugin::testsupport::xmljudge {

// A failure of the judge's own work; a verdict then names it.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// What the judge cannot judge: bytes libxml2 does not read or canonicalise (the parsers differ in what they accept),
// a transform, algorithm or URI it does not know, a signature without a KeyInfo certificate.
struct NotJudged : Refusal {
    using Refusal::Refusal;
};

enum class Digest { gost94, gost2012_256, gost2012_512 };

struct Crypto {
    // The digest of the bytes.
    std::function<std::string(const std::string& bytes, Digest digest)> digest;
    // Whether the signature value (as an XML signature carries it) verifies over the digest with the public key of the
    // DER certificate; `note` takes what the check said.
    std::function<bool(const std::string& certificate, const std::string& digest, const std::string& signature,
                       std::string& note)>
        verify;
    // The signature value over the digest, made with the signer's key (for the independent signer only).
    std::function<std::string(const std::string& digest)> sign;
};

// Judges every ds:Signature of the document (see judgeXmlSignatures); without `references`, the SignatureValue
// alone (see judgeXmlSignatureValues).
XmlVerdict judge(const std::string& document, const Crypto& crypto, bool references = true);

// libxml2's canonical form of the document, or of the subtree of the element that carries the Id (Id, ID or id) when
// one is given: exclusive with the InclusiveNamespaces prefixes ("#default" the default namespace) or inclusive 1.0,
// with or without comments. Throws Refusal when libxml2 cannot read or canonicalise it.
std::string canonicalXml(const std::string& document, const std::string& id, bool exclusive, bool comments,
                         const std::vector<std::string>& prefixes = {});

// libxml2's canonical form of the document, or of the subtree of the element that carries the Id, without the subtree
// of the first ds:Signature when asked (as the enveloped-signature transform leaves it), in the form the canonical-XML
// algorithm URI names (an exclusive one with the prefixes of the InclusiveNamespaces list, "#default" the default
// namespace); comments only when the algorithm keeps them and `comments` allows it. Throws NotJudged for another URI or
// what libxml2 cannot read or canonicalise, Refusal for an Id nothing carries.
std::string canonicalForm(const std::string& document, const std::string& id, bool withoutSignature,
                          const std::string& algorithm, bool comments, const std::string& prefixList = {});

// libxml2's Canonical XML 1.1 (without comments) of the document, or of the subtree of the element that carries the
// Id: an element whose ancestors are left out, with their xml:base values joined onto its own. Throws Refusal when
// libxml2 cannot read or canonicalise it.
std::string canonicalXml11(const std::string& document, const std::string& id);

// A signature's XAdES EncapsulatedTimeStamp token and libxml2's exclusive canonical form of its SignatureValue
// element; an empty token when that signature carries none.
struct StampedValue {
    std::string token;
    std::string signatureValue;
};
StampedValue stampedValue(const std::string& document, std::size_t signature);

// An enveloped signature over the document made the independent way (see signXmlIndependently), with the signer's
// DER certificate in its KeyInfo.
std::string signEnveloped(const std::string& document, const std::string& certificate, bool long512,
                          const Crypto& crypto);

}  // namespace korvo::plugin::testsupport::xmljudge
