#pragma once

#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"

#include <boost/optional.hpp>

#include <string>
#include <vector>

// The signer's certificate of a ds:Signature carried in a SOAP message under OASIS WS-Security 1.0: as a
// BinarySecurityToken in the Security header that the signature's KeyInfo references, or as plain ds:X509Data.
namespace korvo::plugin::xml::oasis {

// The WS-Security 1.0 utility namespace and its prefix "wsu".
const wchar_t* idNamespace();
const wchar_t* idNamespaceName();

// Takes the certificate out of the signature's ds:X509Data (removing it) and, when there was one, puts a
// wsse:SecurityTokenReference to "#" + id in the KeyInfo instead. Empty when there was no certificate.
boost::optional<std::wstring> extractCertificate(const XmlElement& signature, const wchar_t* id);

// Gives the element a wsu:Id; a null id is std::logic_error.
void setOasisId(XmlElement& element, const wchar_t* id);

// Appends a wsse:Security for the actor to the envelope's Header, with the signature's certificate as a
// BinarySecurityToken whose wsu:Id is the actor, and moves the signature into it. 31004 without a Header; a null
// actor is std::logic_error.
XmlElement securityCreate(XmlDocument& document, XmlElement& signature, const wchar_t* actor);

// Replaces each token reference of the signature's KeyInfo elements by ds:X509Data with the matching token's
// certificate. 31001 for a reference or token without its attributes.
void replaceOasisReferences(XmlElement& signature, const std::vector<XmlElement>& tokens);

// replaceOasisReferences for every signature in every Security header of the envelope, with that Security's tokens.
// Tokens and signatures stay where they are; a document without Header is left unchanged.
void removeOasisExtensions(XmlDocument& document);

}  // namespace korvo::plugin::xml::oasis
