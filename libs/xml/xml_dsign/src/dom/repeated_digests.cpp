#include "dom/repeated_digests.h"

#include "dom/reference_chain.h"
#include "xsec/xsec_private_access.h"

#include <boost/optional.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>

#include <string>
#include <unordered_map>
#include <vector>

namespace korvo::plugin::xml::internal {
namespace {

using xercesc::DOMElement;
using xercesc::DOMNode;

// The node with everything it holds, as one text that differs wherever the nodes differ: names by namespace and
// local name, attributes in their order with their values, text, and the kinds of the nodes between them.
void describe(const DOMNode* node, std::u16string& key) {
    key += static_cast<char16_t>(u'0' + node->getNodeType());
    const auto append = [&key](const XMLCh* text) {
        key += text != nullptr ? text : u"";
        key += u'\0';
    };
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) {
        append(node->getNodeValue());
        return;
    }
    append(node->getNamespaceURI());
    append(node->getLocalName());
    const xercesc::DOMNamedNodeMap* attributes = node->getAttributes();
    for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
        append(attributes->item(i)->getNamespaceURI());
        append(attributes->item(i)->getLocalName());
        append(attributes->item(i)->getNodeValue());
    }
    for (const DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        describe(child, key);
    }
    key += u'/';
}

// What a Reference of SignedInfo digests and how, as one text: its URI, its transforms and its digest method, each
// whole with its parameters; none for one that reads a manifest.
boost::optional<std::u16string> contentKey(const DOMElement* reference) {
    const xercesc::DOMAttr* uri = reference->getAttributeNode(u"URI");
    if (uri == nullptr || reference->getAttributeNode(u"Type") != nullptr) {
        return boost::none;
    }
    const ReferenceChain chain = readReference(reference);
    if (chain.fault) {
        return boost::none;
    }
    std::u16string key = uri->getValue();
    key += u'\0';
    for (const ChainStep& step : chain.steps) {
        describe(step.element, key);
    }
    key += u'|';
    describe(chain.digestMethod, key);
    return key;
}

// The Base64 text of a Reference's digest value without its white space, which a decoder skips.
std::u16string digestValueText(const DOMElement* reference) {
    std::u16string text;
    const DOMElement* value = readReference(reference).digestValue;
    for (const XMLCh* c = value != nullptr ? value->getTextContent() : nullptr; c != nullptr && *c != 0; ++c) {
        if (*c != u' ' && *c != u'\t' && *c != u'\n' && *c != u'\r') {
            text += *c;
        }
    }
    return text;
}

}  // namespace

bool digestEachContentOnce(DSIGSignature& loaded) {
    DSIGReferenceList* list = loaded.getReferenceList();
    std::unordered_map<std::u16string, std::u16string> digests;  // content: its digest value
    std::vector<DSIGReferenceList::size_type> repeated;
    for (DSIGReferenceList::size_type i = 0; list != nullptr && i < list->getSize(); ++i) {
        const DOMElement* reference = referenceElement(*list->item(i));
        const auto key = reference != nullptr ? contentKey(reference) : boost::none;
        if (!key) {
            continue;
        }
        const auto [first, added] = digests.emplace(*key, digestValueText(reference));
        if (!added) {
            if (first->second != digestValueText(reference)) {
                return false;
            }
            repeated.push_back(i);
        }
    }
    for (auto i = repeated.rbegin(); i != repeated.rend(); ++i) {
        delete list->removeReference(*i);
    }
    return true;
}

}  // namespace korvo::plugin::xml::internal
