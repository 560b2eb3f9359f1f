#include "xml_dsign/signed_element.h"

#include "dom/id_index.h"
#include "xsec/xsec_support.h"

#include "xml_dsign/xml_canonicalization.h"

#include "shared/converter.h"

#include <xercesc/dom/DOM.hpp>

#include <sstream>

namespace korvo::plugin::xml {
namespace {

std::optional<std::size_t> orderOf(const XmlDocument& document, const xercesc::DOMElement* wanted) {
    const xercesc::DOMDocument* dom = document;
    std::size_t order = 0;
    for (const xercesc::DOMElement* element = dom->getDocumentElement(); element != nullptr;
         element = internal::nextElement(element), ++order) {
        if (element == wanted) {
            return order;
        }
    }
    return std::nullopt;
}

// The one element that carries the value as its Id: signing refuses a value that two carry.
const xercesc::DOMElement* onlyCarrier(const XmlDocument& document, const std::u16string& value) {
    const internal::IdIndex index(document);
    const internal::IdIndex::Carriers* carriers = index.find(value);
    return carriers != nullptr && carriers->elements.size() == 1 ? carriers->elements.front() : nullptr;
}

}  // namespace

std::optional<std::size_t> signedElementOrder(const XmlDocument& document, const SignatureContext& context) {
    if (!context.elementToSignXPath.empty()) {
        XmlDocument read = document;
        if (!context.canonicalization.empty()) {
            // As signing reads it: canonicalisation keeps every element, in its order, so the place is the same in
            // the document as it was given.
            std::stringstream canonical;
            XmlDocument parsed = document;
            canonicalizeXml(parsed, canonical, false, true);
            read = XmlDocument(canonical);
        }
        const auto element = read.elementRequest(converter::utf8_to_utf16(context.elementToSignXPath));
        if (!element) {
            return std::nullopt;
        }
        // An element with an Id value of its own is signed by it, refused when another element carries it too.
        if (const auto id = element->getAttributeImpl(idAttributeName(context).c_str())) {
            if (onlyCarrier(read, internal::xmlText(*id)) == nullptr) {
                return std::nullopt;
            }
        }
        return orderOf(read, *element);
    }
    if (!context.referenceURI.empty()) {
        const xercesc::DOMElement* carrier = onlyCarrier(document, internal::xmlText(context.referenceURI));
        return carrier != nullptr ? orderOf(document, carrier) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace korvo::plugin::xml
