/*
 * Finds the Header and Body under the root of a SOAP envelope, and builds an empty envelope that
 * has both. Each lookup goes by local name and SOAP namespace, so the prefix a sender chose does
 * not matter. The try forms return an optional, for callers to whom a missing part is no error.
 */
#include "xml_document/soap.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin::xml::soap {
namespace {

constexpr wchar_t headerTag[] = L"Header";
constexpr wchar_t bodyTag[] = L"Body";

}  // namespace

const wchar_t* xmlNamespace() {
    return internal::soapNamespace;
}

const wchar_t* xmlNamespaceName() {
    return internal::soapNamespaceName;
}

XmlElement getHeader(XmlDocument& document) {
    return document.root().firstChild(headerTag, internal::soapNamespace);
}

boost::optional<XmlElement> tryHeader(XmlDocument& document) {
    return document.root().tryFirstChild(headerTag, internal::soapNamespace);
}

XmlElement getBody(XmlDocument& document) {
    return document.root().firstChild(bodyTag, internal::soapNamespace);
}

boost::optional<XmlElement> tryBody(XmlDocument& document) {
    return document.root().tryFirstChild(bodyTag, internal::soapNamespace);
}

boost::shared_ptr<XmlDocument> xmlCreate() {
    auto document =
        boost::make_shared<XmlDocument>(internal::envelopeTag, internal::soapNamespace, internal::soapNamespaceName);
    XmlElement root = document->root();
    // SOAP wants the Header ahead of the Body, so it is created first.
    root.createChild(headerTag, internal::soapNamespace, internal::soapNamespaceName);
    root.createChild(bodyTag, internal::soapNamespace, internal::soapNamespaceName);
    return document;
}

}  // namespace korvo::plugin::xml::soap
