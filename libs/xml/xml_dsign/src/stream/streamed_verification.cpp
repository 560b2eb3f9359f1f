#include "stream/streamed_verification.h"

#include "canonical/canonical_text.h"
#include "dom/dom_verification.h"
#include "dom/id_index.h"
#include "xml_dsign/constants.h"
#include "xml_dsign/smev_transform.h"
#include "xml_dsign/xml_dsign.h"

#include "crypto_core/crypto_constants.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/dsig/DSIGTransformC14n.hpp>
#include <xsec/dsig/DSIGTransformEnvelope.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>

#include <algorithm>
#include <cwchar>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvo::plugin::xml::internal {
namespace {

using xercesc::DOMElement;

bool isDs(const xercesc::DOMNode* node, std::u16string_view local) {
    return node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
           textOf(node->getNamespaceURI()) == textOf(DSIGConstants::s_unicodeStrURIDSIG) &&
           textOf(node->getLocalName()) == local;
}

std::vector<DOMElement*> dsElements(const DOMElement* parent, std::u16string_view local) {
    std::vector<DOMElement*> found;
    for (DOMElement* child = parent->getFirstElementChild(); child != nullptr; child = child->getNextElementSibling()) {
        if (isDs(child, local)) {
            found.push_back(child);
        }
    }
    return found;
}

constexpr char16_t manifestType[] = u"http://www.w3.org/2000/09/xmldsig#Manifest";

bool insideSignature(const xercesc::DOMNode* node) {
    for (; node != nullptr; node = node->getParentNode()) {
        if (isDs(node, u"Signature")) {
            return true;
        }
    }
    return false;
}

// The ds:Transform elements of the Reference's one ds:Transforms; none when it has not exactly one.
std::vector<DOMElement*> transformsOf(const DOMElement* reference) {
    const auto transforms = dsElements(reference, u"Transforms");
    return transforms.size() == 1 ? dsElements(transforms.front(), u"Transform") : std::vector<DOMElement*>();
}

// The enveloped-signature transform, then exclusive canonicalisation without a prefix list, and nothing else.
bool envelopedExclusive(const DOMElement* reference) {
    const auto list = transformsOf(reference);
    return list.size() == 2 &&
           textOf(list[0]->getAttribute(u"Algorithm")) == textOf(DSIGConstants::s_unicodeStrURIENVELOPE) &&
           textOf(list[1]->getAttribute(u"Algorithm")) == textOf(DSIGConstants::s_unicodeStrURIEXC_C14N_NOC) &&
           list[1]->getFirstElementChild() == nullptr;
}

// The SMEV transform's URI (ASCII).
bool isSmevUri(std::u16string_view uri) {
    const std::string_view smev(crypto::constant::uri_smev_transform);
    return std::equal(uri.begin(), uri.end(), smev.begin(), smev.end());
}

// Exclusive canonicalisation without a prefix list, then the SMEV transform, and nothing else: what a SMEV signature's
// Reference to an element applies, and what the stream gives of an element (SignedSkeleton::readElements).
bool exclusiveSmev(const DOMElement* reference) {
    const auto list = transformsOf(reference);
    return list.size() == 2 &&
           textOf(list[0]->getAttribute(u"Algorithm")) == textOf(DSIGConstants::s_unicodeStrURIEXC_C14N_NOC) &&
           list[0]->getFirstElementChild() == nullptr && isSmevUri(textOf(list[1]->getAttribute(u"Algorithm")));
}

}  // namespace

SkeletonCheck checkableInSkeleton(const XmlDocument& skeleton) {
    xercesc::DOMDocument* dom = skeleton;
    const std::u16string wsse(constant::wsseNamespace, constant::wsseNamespace + std::wcslen(constant::wsseNamespace));
    SkeletonCheck check;
    // The References the library reads: those of each SignedInfo and, in turn, those of the manifests they name.
    // Another ds:Reference, say in an object, is never digested and so decides nothing here.
    std::vector<const DOMElement*> references;
    for (const DOMElement* element = dom->getDocumentElement(); element != nullptr; element = nextElement(element)) {
        if (!isDs(element, u"Signature")) {
            continue;
        }
        if (textOf(element->getParentNode()->getNamespaceURI()) == wsse) {
            return check;
        }
        for (const DOMElement* signedInfo : dsElements(element, u"SignedInfo")) {
            for (const DOMElement* reference : dsElements(signedInfo, u"Reference")) {
                references.push_back(reference);
            }
        }
    }
    // Where the elements that carry each value stand, from one walk: one look-up per Reference, however many name
    // the same element.
    const IdIndex ids(dom);
    struct Place {
        bool inside = false;
        bool elsewhere = false;
    };
    std::unordered_map<const IdIndex::Carriers*, Place> places;
    std::unordered_set<const DOMElement*> manifests;
    std::unordered_set<std::u16string> outside;
    for (std::size_t i = 0; i < references.size(); ++i) {
        const DOMElement* reference = references[i];
        const xercesc::DOMAttr* uri = reference->getAttributeNode(u"URI");
        if (uri == nullptr) {
            return check;
        }
        const std::u16string_view value = textOf(uri->getValue());
        // The streamed digests serve SignedInfo's References; the library digests a manifest's in the skeleton.
        const bool signedInfo = isDs(reference->getParentNode(), u"SignedInfo");
        if (value.empty()) {
            if (!signedInfo || !envelopedExclusive(reference)) {
                return check;
            }
            check.wholeDocument = true;
            continue;
        }
        if (value.front() != u'#') {
            continue;  // refused alike wherever it is checked
        }
        const std::u16string_view id = value.substr(1);
        const IdIndex::Carriers* carriers = ids.find(id);
        Place place;
        if (carriers != nullptr) {
            const auto known = places.find(carriers);
            if (known != places.end()) {
                place = known->second;
            } else {
                for (const DOMElement* element : carriers->elements) {
                    (insideSignature(element) ? place.inside : place.elsewhere) = true;
                }
                places.emplace(carriers, place);
            }
        }
        const bool manifest = textOf(reference->getAttribute(u"Type")) == manifestType;
        if (place.inside && !place.elsewhere) {
            // The library digests it in the skeleton, and reads the References of a manifest there.
            for (const DOMElement* element : carriers->elements) {
                if (manifest && manifests.insert(element).second) {
                    for (const DOMElement* inManifest : dsElements(element, u"Reference")) {
                        references.push_back(inManifest);
                    }
                }
            }
            continue;
        }
        // Not in the skeleton, or an ancestor of a signature there: its form comes from the stream. A manifest
        // would be read from the element itself.
        if (!signedInfo || !exclusiveSmev(reference) || manifest) {
            return check;
        }
        if (outside.insert(std::u16string(id)).second) {
            check.outside.emplace_back(id);
        }
    }
    check.checkable = true;
    return check;
}

void digestWholeDocumentStreamed(DSIGSignature& signature, const XSECEnv& environment, const CanonicalPieces& pieces,
                                 PreparedReferences& prepared) {
    if (pieces.empty()) {
        return;  // the canonical form was not kept: no Reference "" was to be served
    }
    DSIGReferenceList* references = signature.getReferenceList();
    for (DSIGReferenceList::size_type i = 0; references != nullptr && i < references->getSize(); ++i) {
        DSIGReference* reference = references->item(i);
        DSIGTransformList* transforms = reference->getTransforms();
        if (reference->getURI() == nullptr || textOf(reference->getURI()) != u"" || transforms == nullptr ||
            transforms->getSize() != 2 || dynamic_cast<DSIGTransformEnvelope*>(transforms->item(0)) == nullptr ||
            dynamic_cast<DSIGTransformC14n*>(transforms->item(1)) == nullptr) {
            continue;
        }
        // The list deletes what it removes, whatever its documentation says.
        transforms->removeTransform(1);
        transforms->removeTransform(0);
        transforms->addTransform(
            new DSIGTransformPrepared(&environment, DSIGConstants::s_unicodeStrURIENVELOPE, &pieces));
        transforms->addTransform(
            new DSIGTransformPrepared(&environment, DSIGConstants::s_unicodeStrURIEXC_C14N_NOC, nullptr));
        prepared.insert(reference);
    }
}

void digestElementsStreamed(DSIGSignature& signature, const XSECEnv& environment, const SignedSkeleton& skeleton,
                            std::deque<CanonicalPieces>& kept, PreparedReferences& prepared) {
    DSIGReferenceList* references = signature.getReferenceList();
    for (DSIGReferenceList::size_type i = 0; references != nullptr && i < references->getSize(); ++i) {
        DSIGReference* reference = references->item(i);
        const std::u16string_view uri = textOf(reference->getURI());
        const auto element = uri.size() > 1 && uri.front() == u'#'
                                 ? skeleton.elements.find(std::u16string(uri.substr(1)))
                                 : skeleton.elements.end();
        DSIGTransformList* transforms = reference->getTransforms();
        if (element == skeleton.elements.end() || !element->second.found || transforms == nullptr ||
            transforms->getSize() != 2) {
            continue;
        }
        const auto* exclusive = dynamic_cast<DSIGTransformC14n*>(transforms->item(0));
        if (exclusive == nullptr ||
            textOf(exclusive->getCanonicalizationMethod()) != textOf(DSIGConstants::s_unicodeStrURIEXC_C14N_NOC) ||
            !textOf(exclusive->getPrefixList()).empty() ||
            dynamic_cast<DSIGTransformSMEV*>(transforms->item(1)) == nullptr) {
            continue;
        }
        kept.push_back({element->second.smev});
        transforms->removeTransform(1);
        transforms->removeTransform(0);
        transforms->addTransform(
            new DSIGTransformPrepared(&environment, DSIGConstants::s_unicodeStrURIEXC_C14N_NOC, &kept.back()));
        const std::string_view smev(crypto::constant::uri_smev_transform);
        const std::u16string smevUri(smev.begin(), smev.end());
        transforms->addTransform(new DSIGTransformPrepared(&environment, smevUri.c_str(), nullptr));
        prepared.insert(reference);
    }
}

namespace {

void appendReferences(const DSIGReferenceList* list, std::vector<const DSIGReference*>& all) {
    for (DSIGReferenceList::size_type i = 0; list != nullptr && i < list->getSize(); ++i) {
        const DSIGReference* reference = list->item(i);
        all.push_back(reference);
        if (reference->isManifest()) {
            appendReferences(reference->getManifestReferenceList(), all);
        }
    }
}

}  // namespace

bool streamedAsDecided(const DSIGSignature& signature, const SignedSkeleton& skeleton,
                       const PreparedReferences& prepared) {
    std::vector<const DSIGReference*> all;
    appendReferences(signature.getReferenceList(), all);
    return std::all_of(all.begin(), all.end(), [&](const DSIGReference* reference) {
        const std::u16string_view uri = textOf(reference->getURI());
        if (prepared.count(reference) != 0 || reference->getURI() == nullptr || (!uri.empty() && uri.front() != u'#')) {
            return true;
        }
        if (uri.empty()) {
            return false;
        }
        // An element outside the signatures that one element alone carries; a value that several carry is refused
        // without a digest.
        const auto count = skeleton.ids.find(std::u16string(uri.substr(1)));
        return skeleton.elements.count(std::u16string(uri.substr(1))) == 0 || count == skeleton.ids.end() ||
               count->second > 1;
    });
}

}  // namespace korvo::plugin::xml::internal

namespace korvo::plugin::xml {
namespace {

// Whether an element carries each value outside the signatures: an Id nothing carries is the library's to refuse,
// in the whole document.
bool elementsExist(const std::vector<std::u16string>& values, const internal::SignedSkeleton& read) {
    return std::all_of(values.begin(), values.end(), [&](const std::u16string& value) {
        const auto count = read.ids.find(value);
        return count != read.ids.end() && count->second > 0;
    });
}

// Whether the second reading gave the form of every element its value names alone. One the SMEV form refuses (an
// element without a namespace) fails as the library fails on it, in the whole document. A value that several
// elements carry needs no form: the signature is refused without a digest.
bool elementsRead(const std::vector<std::u16string>& values, const internal::SignedSkeleton& read) {
    return std::all_of(values.begin(), values.end(), [&](const std::u16string& value) {
        const auto element = read.elements.find(value);
        return read.ids.at(value) > 1 ||
               (element != read.elements.end() && element->second.found && !element->second.refused);
    });
}

// A signature whose References the stream did not serve as decided: the document is checked whole instead.
struct NotServedByTheStream {};

// The skeleton's signatures checked with what reading prepared: each digests the canonical form read from the
// stream without its own bytes, and the SMEV forms of the elements read again. Whatever else the library would
// digest over the skeleton's copies of elements ends the check here (NotServedByTheStream).
std::vector<SignatureInfo> checkInSkeleton(XmlDocument& skeleton, const Verifier& verifier,
                                           const internal::SignedSkeleton& read) {
    internal::PreparedDigests prepared;
    prepared.ids = &read.ids;
    prepared.prepare = [&read](DSIGSignature& signature, const XSECEnv& environment, std::size_t index) {
        struct Pieces {
            internal::CanonicalPieces document;
            std::deque<internal::CanonicalPieces> elements;
        };
        auto pieces = std::make_shared<Pieces>();
        pieces->document = read.without(index);
        internal::PreparedReferences served;
        internal::digestWholeDocumentStreamed(signature, environment, pieces->document, served);
        internal::digestElementsStreamed(signature, environment, read, pieces->elements, served);
        if (!internal::streamedAsDecided(signature, read, served)) {
            throw NotServedByTheStream();
        }
        return std::shared_ptr<void>(pieces);
    };
    return internal::checkSignatures(skeleton, verifier, &prepared);
}

}  // namespace

std::vector<SignatureInfo> verifyXmlSignatures(std::istream& input, const Verifier& verifier) {
    const std::istream::pos_type start = input.tellg();
    if (start == std::istream::pos_type(-1)) {
        // A stream that cannot go back is held whole, for the case the skeleton does not do.
        std::stringstream held;
        held << input.rdbuf();
        return verifyXmlSignatures(held, verifier);
    }
    internal::SignedSkeleton read = internal::SignedSkeleton::read(input);
    if (read.signatures.empty()) {
        return {};
    }
    std::optional<XmlDocument> skeleton{boost::string_view(read.skeleton)};
    const internal::SkeletonCheck check = internal::checkableInSkeleton(*skeleton);
    if (check.checkable && !check.outside.empty() && elementsExist(check.outside, read)) {
        // The elements that References name outside the signatures, read again from the stream as signing reads
        // the one it signs, instead of the whole document built.
        if (!check.wholeDocument) {
            std::string().swap(read.canonical);
        }
        skeleton.reset();
        input.clear();
        input.seekg(start);
        read.readElements(input, check.outside);
        if (elementsRead(check.outside, read)) {
            skeleton.emplace(boost::string_view(read.skeleton));
            try {
                return checkInSkeleton(*skeleton, verifier, read);
            } catch (const NotServedByTheStream&) {
            }
        }
    } else if (check.checkable && check.outside.empty()) {
        try {
            return checkInSkeleton(*skeleton, verifier, read);
        } catch (const NotServedByTheStream&) {
        }
    }
    skeleton.reset();
    read = internal::SignedSkeleton();
    input.clear();
    input.seekg(start);
    XmlDocument whole(input);
    return internal::checkSignatures(whole, verifier, nullptr);
}

}  // namespace korvo::plugin::xml
