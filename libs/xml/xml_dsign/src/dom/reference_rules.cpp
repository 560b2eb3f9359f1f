#include "dom/reference_rules.h"

#include "dom/reference_chain.h"
#include "xml_dsign/constants.h"
#include "xsec/xsec_support.h"

#include "process/crypto_exception.h"
#include "process/exception.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGConstants.hpp>

#include <string_view>
#include <unordered_set>

namespace korvo::plugin::xml::internal {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using xercesc::DOMElement;

constexpr char function[] = "verifyXmlSignatures";
bool sameDocument(std::u16string_view uri) {
    return uri.empty() || (uri.size() > 1 && uri[0] == u'#' && uri.find(u'(') == std::u16string_view::npos);
}

bool inSignatureNamespace(const xercesc::DOMNode* node) {
    const XMLCh* ns = node->getNamespaceURI();
    return ns != nullptr && std::u16string_view(ns) == std::u16string_view(DSIGConstants::s_unicodeStrURIDSIG);
}

// Where the signature's schema names its own elements alone, an element of another namespace is refused: the library
// and other readers would each skip it, fail on it or take it in their own way, and so digest another chain than
// the one judged here.
void ownElementsOnly(const DOMElement* parent) {
    for (const DOMElement* child = parent->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        if (!inSignatureNamespace(child)) {
            refuseShape(utf8(child->getNodeName()) + " in " + utf8(parent->getNodeName()), __FILE__, __LINE__);
        }
    }
}

std::size_t referencesIn(const DOMElement* list) {
    std::size_t references = 0;
    for (const DOMElement* child = list->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        references += isDs(child, u"Reference") ? 1 : 0;
    }
    return references;
}

// A SignedInfo or Manifest the library reads: its own elements alone, and no more References than a check reads.
void checkList(const DOMElement* list) {
    ownElementsOnly(list);
    const std::size_t references = referencesIn(list);
    if (references > maxReferences) {
        refuseShape(std::to_string(references) + " References in " + utf8(list->getNodeName()) + " (at most " +
                        std::to_string(maxReferences) + " are read)",
                    __FILE__, __LINE__);
    }
}

// A Reference points into the document; one of a SignedInfo or a Manifest, which the library reads, is read by its
// schema too. (One that stands elsewhere, say in an object, is never digested.)
void checkReference(const DOMElement* reference) {
    const XMLCh* uri = reference->getAttributeNode(u"URI") != nullptr ? reference->getAttribute(u"URI") : nullptr;
    if (uri == nullptr || !sameDocument(uri)) {
        refuseShape(uri != nullptr ? utf8(uri) : std::string("a Reference without URI"), __FILE__, __LINE__);
    }
    if (!isDs(reference->getParentNode(), u"SignedInfo") && !isDs(reference->getParentNode(), u"Manifest")) {
        return;
    }
    const ReferenceChain chain = readReference(reference);
    if (!chain.fault) {
        return;
    }
    if (chain.fault->kind == ChainFault::transform) {
        const CryptoException e(CryptoErrors::AlgorithmNotFound);
        exception::setValue(e, chain.fault->text);
        boost::throw_exception(e << exception::Message_(chain.fault->text),
                               boost::source_location(__FILE__, __LINE__, function));
    }
    refuseShape(chain.fault->text, __FILE__, __LINE__);
}

// The ds:Reference elements below the element, in document order. Item by item up to the first none: the list's
// length is a walk of the whole subtree each time it is asked.
void appendReferencesIn(DOMElement* element, std::vector<DOMElement*>& references) {
    static const std::u16string ns = xmlText(std::wstring(constant::xmldsig_namespace));
    xercesc::DOMNodeList* found = element->getElementsByTagNameNS(ns.c_str(), u"Reference");
    xercesc::DOMNode* node = nullptr;
    for (XMLSize_t i = 0; (node = found->item(i)) != nullptr; ++i) {
        references.push_back(static_cast<DOMElement*>(node));
    }
}

// The manifests the library reads: those that the References it reads name by Type Manifest, SignedInfo's first.
// It reads a manifest's References again for every Reference that names it, and digests them again each time, so
// that manifests naming one another many times over would cost a power of the References in them, and one that names
// itself would be read until the stack runs out: each is read once, or the signature is refused. Each manifest read
// multiplies the digests of one Reference, so the References of SignedInfo and of every manifest it reaches are
// counted together, and the signature refused once they are more than a check reads.
void readEachManifestOnce(const DOMElement* signature, const IdIndex& ids) {
    std::vector<const DOMElement*> lists;
    std::size_t references = 0;
    const auto read = [&](const DOMElement* list) {
        checkList(list);
        lists.push_back(list);
        references += referencesIn(list);
        if (references > maxReferences) {
            refuseShape(std::to_string(references) + " References in " + utf8(lists.front()->getNodeName()) +
                            " and the Manifests it reaches (at most " + std::to_string(maxReferences) +
                            " are read in all)",
                        __FILE__, __LINE__);
        }
    };
    for (const DOMElement* child = signature->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        if (isDs(child, u"SignedInfo")) {
            read(child);
        }
    }
    std::unordered_set<const DOMElement*> manifests;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (const DOMElement* reference = lists[i]->getFirstElementChild(); reference != nullptr;
             reference = reference->getNextElementSibling()) {
            const std::u16string_view uri(reference->getAttribute(u"URI"));
            const IdIndex::Carriers* carriers =
                isDs(reference, u"Reference") && uri.size() > 1 ? ids.find(uri.substr(1)) : nullptr;
            if (carriers == nullptr || std::u16string_view(reference->getAttribute(u"Type")) != manifestType) {
                continue;
            }
            for (const DOMElement* manifest : carriers->elements) {
                if (!isDs(manifest, u"Manifest")) {
                    continue;
                }
                if (!manifests.insert(manifest).second) {
                    refuseShape(utf8(manifest->getNodeName()) + " \"" + utf8(reference->getAttribute(u"URI") + 1) +
                                    "\" named by more than one Reference",
                                __FILE__, __LINE__);
                }
                read(manifest);
            }
        }
    }
}

}  // namespace

void refuseShape(const std::string& text, const char* file, int line, const char* caller) {
    const exception::ApplicationException e(exception::ApplicationErrors::invalidDataFormat);
    exception::setValue(e, text);
    boost::throw_exception(e << exception::Message_(text), boost::source_location(file, line, caller));
}

std::vector<std::u16string> checkReferences(const XmlElement& signature, const IdIndex& ids) {
    DOMElement* const own = signature;
    ownElementsOnly(own);
    readEachManifestOnce(own, ids);
    std::vector<DOMElement*> references;
    appendReferencesIn(own, references);
    std::unordered_set<const DOMElement*> manifests;
    std::vector<std::u16string> named;
    for (std::size_t i = 0; i < references.size(); ++i) {
        checkReference(references[i]);
        const xercesc::DOMNode* parent = references[i]->getParentNode();
        if (isDs(parent, u"Manifest") && manifests.insert(static_cast<const DOMElement*>(parent)).second) {
            checkList(static_cast<const DOMElement*>(parent));
        }
        const std::u16string_view uri(references[i]->getAttribute(u"URI"));
        if (uri.empty()) {
            continue;
        }
        named.emplace_back(uri.substr(1));
        const IdIndex::Carriers* carriers = ids.find(named.back());
        if (carriers == nullptr || std::u16string_view(references[i]->getAttribute(u"Type")) != manifestType) {
            continue;
        }
        for (DOMElement* manifest : carriers->elements) {
            if (isDs(manifest, u"Manifest") && manifests.insert(manifest).second) {
                checkList(manifest);
                appendReferencesIn(manifest, references);
            }
        }
    }
    return named;
}

const std::u16string* sharedId(const std::vector<std::u16string>& named, const IdIndex& ids) {
    for (const std::u16string& value : named) {
        if (ids.count(value) > 1) {
            return &value;
        }
    }
    return nullptr;
}

void markReferencedIds(const std::vector<std::u16string>& named, const IdIndex& ids,
                       std::unordered_set<std::u16string>& marked) {
    for (const std::u16string& value : named) {
        if (marked.insert(value).second) {
            markId(ids, value);
        }
    }
}

}  // namespace korvo::plugin::xml::internal
