#include "canonical/signed_info_stage.h"

#include "xsec/xsec_private_access.h"
#include "xsec/xsec_support.h"

#include "crypto_core/crypto_constants.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGConstants.hpp>

#include <utility>

namespace korvo::plugin::xml::internal {
namespace {

namespace c = crypto::constant;

bool named(const xercesc::DOMNode* node, std::u16string_view ns, std::u16string_view local) {
    return node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
           textOf(node->getNamespaceURI()) == ns && textOf(node->getLocalName()) == local;
}

bool exclusiveForm(const xercesc::DOMElement* method) {
    const std::string algorithm = utf8(method->getAttribute(u"Algorithm"));
    return algorithm == c::uri_exc_c14n_noc || algorithm == c::uri_exc_c14n_com;
}

}  // namespace

std::vector<std::u16string> prefixList(std::u16string_view list) {
    static constexpr std::u16string_view blanks = u" \t\r\n";
    std::vector<std::u16string> prefixes;
    for (std::size_t at = list.find_first_not_of(blanks); at != std::u16string_view::npos;
         at = list.find_first_not_of(blanks, at)) {
        const std::size_t end = std::min(list.find_first_of(blanks, at), list.size());
        const std::u16string_view prefix = list.substr(at, end - at);
        prefixes.emplace_back(prefix == u"#default" ? std::u16string_view() : prefix);
        at = end;
    }
    return prefixes;
}

MethodParameters methodParameters(const xercesc::DOMElement* signedInfo) {
    // InclusiveNamespaces is in the namespace of the exclusive form's URI without "WithComments".
    static const std::u16string exclusiveNamespace = xmlText(c::uri_exc_c14n_noc);
    MethodParameters parameters;
    const xercesc::DOMElement* method = signedInfo->getFirstElementChild();
    if (!named(method, DSIGConstants::s_unicodeStrURIDSIG, u"CanonicalizationMethod")) {
        return parameters;  // the library refuses a SignedInfo without it
    }
    bool listed = false;
    for (const xercesc::DOMElement* child = method->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        if (!listed && exclusiveForm(method) && named(child, exclusiveNamespace, u"InclusiveNamespaces") &&
            child->getAttributeNode(u"PrefixList") != nullptr) {
            listed = true;
            parameters.inclusivePrefixes = prefixList(textOf(child->getAttribute(u"PrefixList")));
            continue;
        }
        parameters.fault = utf8(child->getNodeName()) + " in " + utf8(method->getNodeName()) + " \"" +
                           utf8(method->getAttribute(u"Algorithm")) + "\"";
        return parameters;
    }
    return parameters;
}

void SignedInfoStage::setInput(TXFMBase* newInput) {
    input = newInput;
    std::optional<CanonicalizerSetup> setup = canonicalSetup(*input);
    if (!setup || setup->start == nullptr || setup->start->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
        return;
    }
    MethodParameters parameters = methodParameters(static_cast<const xercesc::DOMElement*>(setup->start));
    fault_ = std::move(parameters.fault);
    setup->inclusivePrefixes = std::move(parameters.inclusivePrefixes);
    canonical_.emplace(std::move(*setup));
}

unsigned int SignedInfoStage::readBytes(XMLByte* const buffer, const unsigned int size) {
    if (!fault_.empty()) {
        fail(crypto::exception::CryptoErrors::XmlCanonicalizationFailed, fault_, "canonicalizeXml");
    }
    if (canonical_) {
        return static_cast<unsigned int>(canonical_->read(reinterpret_cast<char*>(buffer), size));
    }
    return input != nullptr ? input->readBytes(buffer, size) : 0;
}

}  // namespace korvo::plugin::xml::internal
