#pragma once

#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

// The Header and Body of a SOAP 1.1 envelope.
namespace korvo::plugin::xml::soap {

namespace internal {
inline constexpr wchar_t soapNamespace[] = L"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr wchar_t soapNamespaceName[] = L"soapenv";
inline constexpr wchar_t envelopeTag[] = L"Envelope";
}  // namespace internal

// The SOAP 1.1 envelope namespace and its prefix "soapenv".
const wchar_t* xmlNamespace();
const wchar_t* xmlNamespaceName();

// The root element's first direct child Header (Body) in the SOAP namespace, whatever the root's own name: 31004
// naming it when there is none.
XmlElement getHeader(XmlDocument& document);
boost::optional<XmlElement> tryHeader(XmlDocument& document);
XmlElement getBody(XmlDocument& document);
boost::optional<XmlElement> tryBody(XmlDocument& document);

// A new soapenv:Envelope holding an empty soapenv:Header and an empty soapenv:Body.
boost::shared_ptr<XmlDocument> xmlCreate();

}  // namespace korvo::plugin::xml::soap
