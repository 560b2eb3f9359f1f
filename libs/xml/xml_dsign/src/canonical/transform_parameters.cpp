/*
 * Turns the children of a canonicalization or transform element into a list of prefixes and puts
 * that list into the xsec library's own transforms. handPrefixLists walks the References and their
 * manifests, parametersOf reads the DOM element behind a C14n transform by way of prefixList, and
 * spelledOut turns the result back into text for the library. The empty string stands for the
 * default namespace in both directions, so prefixList and spelledOut have to change together.
 */
#include "canonical/transform_parameters.h"

#include "xsec/xsec_private_access.h"
#include "xsec/xsec_support.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/xml_transforms.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGTransformC14n.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>

#include <algorithm>

namespace korvo::plugin::xml::internal {
namespace {

bool named(const xercesc::DOMNode* node, std::u16string_view ns, std::u16string_view local) {
    return node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
           textOf(node->getNamespaceURI()) == ns && textOf(node->getLocalName()) == local;
}

// An algorithm the table does not know counts as not exclusive, so a PrefixList under it becomes a
// fault in parametersOf.
bool exclusiveForm(const xercesc::DOMElement* element) {
    const crypto::XmlTransform* row = crypto::findXmlTransform(utf8(element->getAttribute(u"Algorithm")));
    return row != nullptr && row->exclusive;
}

// The list as the library's reader takes it exactly: the names between single blanks, none of them empty.
std::u16string spelledOut(const std::vector<std::u16string>& prefixes) {
    std::u16string text;
    for (const std::u16string& prefix : prefixes) {
        // The default namespace goes out as its word: {"a", "", "b"} gives "a #default b". This
        // also keeps the text non-empty after the first name, which the choice of separator relies
        // on.
        text += (text.empty() ? u"" : u" ") + (prefix.empty() ? std::u16string(u"#default") : prefix);
    }
    return text;
}

}  // namespace

std::vector<std::u16string> prefixList(std::u16string_view list) {
    static constexpr std::u16string_view blanks = u" \t\r\n";
    std::vector<std::u16string> prefixes;
    for (std::size_t at = list.find_first_not_of(blanks); at != std::u16string_view::npos;
         at = list.find_first_not_of(blanks, at)) {
        // For "a  #default" the first name ends at 1, the next search stops at 3, and there
        // find_first_of gives npos, which min cuts to the size 11. The result is {"a", ""}; a list
        // of blanks gives no prefixes.
        const std::size_t end = std::min(list.find_first_of(blanks, at), list.size());
        const std::u16string_view prefix = list.substr(at, end - at);
        prefixes.emplace_back(prefix == u"#default" ? std::u16string_view() : prefix);
        at = end;
    }
    return prefixes;
}

TransformParameters parametersOf(const xercesc::DOMElement* element) {
    // InclusiveNamespaces is in the namespace of the exclusive form's URI without "WithComments".
    static const std::u16string exclusiveNamespace = xmlText(crypto::constant::uri_exc_c14n_noc);
    TransformParameters parameters;
    bool listed = false;
    for (const xercesc::DOMElement* child = element->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        // The test is for the attribute's presence, so an empty PrefixList is accepted and gives
        // no prefixes.
        if (!listed && exclusiveForm(element) && named(child, exclusiveNamespace, u"InclusiveNamespaces") &&
            child->getAttributeNode(u"PrefixList") != nullptr) {
            listed = true;
            parameters.inclusivePrefixes = prefixList(textOf(child->getAttribute(u"PrefixList")));
            continue;
        }
        // Reading stops at the first child refused; prefixes read before it stay in the result
        // beside the fault.
        parameters.fault = utf8(child->getNodeName()) + " in " + utf8(element->getNodeName()) + " \"" +
                           utf8(element->getAttribute(u"Algorithm")) + "\"";
        return parameters;
    }
    return parameters;
}

void handPrefixLists(DSIGReferenceList* references, std::deque<std::u16string>& kept) {
    for (DSIGReferenceList::size_type i = 0; references != nullptr && i < references->getSize(); ++i) {
        DSIGReference* reference = references->item(i);
        const DSIGTransformList* transforms = reference->getTransforms();
        for (DSIGTransformList::size_type t = 0; transforms != nullptr && t < transforms->getSize(); ++t) {
            auto* canonical = dynamic_cast<DSIGTransformC14n*>(transforms->item(t));
            const xercesc::DOMElement* element = canonical != nullptr ? transformElement(*canonical) : nullptr;
            if (element == nullptr) {
                continue;
            }
            const std::vector<std::u16string> prefixes = parametersOf(element).inclusivePrefixes;
            // A deque keeps its elements in place on push_back, so the pointers given to earlier
            // transforms stay valid. A vector would move the strings as it grows.
            kept.push_back(spelledOut(prefixes));
            setPrefixList(*canonical, prefixes.empty() ? nullptr : kept.back().c_str());
        }
        // A null manifest list ends the recursion, as the loop condition fails at once.
        handPrefixLists(reference->getManifestReferenceList(), kept);
    }
}

}  // namespace korvo::plugin::xml::internal
