/*
 * Canonicalises a SignedInfo with the parameters read from its own method element. Setting the
 * input decides the route: an input with a canonical setup that starts at an element gets its own
 * canonicaliser, and reads of another input go straight to it.
 */
#include "canonical/signed_info_stage.h"

#include "xsec/xsec_private_access.h"
#include "xsec/xsec_support.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGConstants.hpp>

#include <utility>

namespace korvo::plugin::xml::internal {

TransformParameters methodParameters(const xercesc::DOMElement* signedInfo) {
    const xercesc::DOMElement* method = signedInfo->getFirstElementChild();
    if (method == nullptr ||
        textOf(method->getNamespaceURI()) != std::u16string_view(DSIGConstants::s_unicodeStrURIDSIG) ||
        textOf(method->getLocalName()) != u"CanonicalizationMethod") {
        return {};
    }
    return parametersOf(method);
}

void SignedInfoStage::setInput(TXFMBase* newInput) {
    input = newInput;
    std::optional<CanonicalizerSetup> setup = canonicalSetup(*input);
    if (!setup || setup->start == nullptr || setup->start->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
        return;
    }
    TransformParameters parameters = methodParameters(static_cast<const xercesc::DOMElement*>(setup->start));
    // A fault is only kept here and raised by the first read, so setting the input does not fail
    // on it.
    fault_ = std::move(parameters.fault);
    setup->inclusivePrefixes = std::move(parameters.inclusivePrefixes);
    canonical_.emplace(std::move(*setup));
}

unsigned int SignedInfoStage::readBytes(XMLByte* const buffer, const unsigned int size) {
    // Tested before the canonicaliser, which is set up even when the parameters are faulty;
    // otherwise bytes would come out under them.
    if (!fault_.empty()) {
        fail(crypto::exception::CryptoErrors::XmlCanonicalizationFailed, fault_, "canonicalizeXml");
    }
    if (canonical_) {
        return static_cast<unsigned int>(canonical_->read(reinterpret_cast<char*>(buffer), size));
    }
    return input != nullptr ? input->readBytes(buffer, size) : 0;
}

}  // namespace korvo::plugin::xml::internal
