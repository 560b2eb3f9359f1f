#include "stream/streamed_verification.h"

#include "canonical/canonical_text.h"
#include "dom/dom_verification.h"
#include "dom/id_index.h"
#include "dom/reference_chain.h"
#include "xml_dsign/constants.h"
#include "xml_dsign/xml_dsign.h"
#include "xsec/xsec_private_access.h"
#include "xsec/xsec_support.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>

#include <algorithm>
#include <cstdint>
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

std::vector<DOMElement*> dsElements(const DOMElement* parent, std::u16string_view local) {
    std::vector<DOMElement*> found;
    for (DOMElement* child = parent->getFirstElementChild(); child != nullptr; child = child->getNextElementSibling()) {
        if (isDs(child, local)) {
            found.push_back(child);
        }
    }
    return found;
}

bool insideSignature(const xercesc::DOMNode* node) {
    for (; node != nullptr; node = node->getParentNode()) {
        if (isDs(node, u"Signature")) {
            return true;
        }
    }
    return false;
}

// The chain the stream prepares for the Reference; none for every other chain.
StreamedChain streamedChainOf(const DOMElement* reference) {
    return streamedChain(readReference(reference));
}

// The transforms of a loaded Reference replaced by the prepared pair: the first hands the pieces on, the second adds
// nothing. The Reference's chain is the one read from its element, which the library loaded as one transform each.
void prepare(DSIGReference& reference, const XSECEnv& environment, const CanonicalPieces& pieces, StreamedChain chain) {
    DSIGTransformList* transforms = reference.getTransforms();
    // The list deletes what it removes, whatever its documentation says.
    while (transforms->getSize() > 0) {
        transforms->removeTransform(transforms->getSize() - 1);
    }
    bool first = true;
    for (const std::string& uri : chainOf(chain)) {
        const std::u16string algorithm = xmlText(boost::string_view(uri));
        transforms->addTransform(new DSIGTransformPrepared(&environment, algorithm.c_str(), first ? &pieces : nullptr));
        first = false;
    }
}

// The loaded Reference's chain when it is the one the stream prepares, and the library holds it as read.
StreamedChain preparable(const DSIGReference& reference) {
    const DOMElement* element = referenceElement(reference);
    const StreamedChain chain = element != nullptr ? streamedChainOf(element) : StreamedChain::none;
    const DSIGTransformList* transforms = reference.getTransforms();
    return transforms != nullptr && transforms->getSize() == chainOf(chain).size() ? chain : StreamedChain::none;
}

// The References the library reads first: those of each SignedInfo of the skeleton's signatures (in turn, it reads
// those of the manifests they name). Another ds:Reference, say in an object, is never digested and so decides nothing
// here. None when a signature stands in a WS-Security header, whose tokens stay outside the skeleton.
std::optional<std::vector<const DOMElement*>> signedInfoReferences(xercesc::DOMDocument* dom) {
    const std::u16string wsse(constant::wsseNamespace, constant::wsseNamespace + std::wcslen(constant::wsseNamespace));
    std::vector<const DOMElement*> references;
    for (const DOMElement* element = dom->getDocumentElement(); element != nullptr; element = nextElement(element)) {
        if (!isDs(element, u"Signature")) {
            continue;
        }
        if (textOf(element->getParentNode()->getNamespaceURI()) == wsse) {
            return std::nullopt;
        }
        for (const DOMElement* signedInfo : dsElements(element, u"SignedInfo")) {
            for (const DOMElement* reference : dsElements(signedInfo, u"Reference")) {
                references.push_back(reference);
            }
        }
    }
    return references;
}

// Where the elements that carry each value stand, from one walk: one look-up per Reference, however many name the
// same element.
class Places {
public:
    explicit Places(xercesc::DOMDocument* dom) : ids_(dom) {}

    // The carriers of the value when they all stand inside signatures, which the skeleton holds whole; none when
    // one stands elsewhere (or none carries it).
    const IdIndex::Carriers* inSkeletonAlone(std::u16string_view value) const {
        const IdIndex::Carriers* carriers = ids_.find(value);
        if (carriers == nullptr) {
            return nullptr;
        }
        auto known = inside_.find(carriers);
        if (known == inside_.end()) {
            const bool all = std::all_of(carriers->elements.begin(), carriers->elements.end(), insideSignature);
            known = inside_.emplace(carriers, all && !carriers->elements.empty()).first;
        }
        return known->second ? carriers : nullptr;
    }

private:
    IdIndex ids_;
    mutable std::unordered_map<const IdIndex::Carriers*, bool> inside_;
};

}  // namespace

SkeletonCheck checkableInSkeleton(const XmlDocument& skeleton) {
    xercesc::DOMDocument* dom = skeleton;
    SkeletonCheck check;
    std::optional<std::vector<const DOMElement*>> references = signedInfoReferences(dom);
    if (!references) {
        return check;
    }
    const Places places(dom);
    std::unordered_set<const DOMElement*> manifests;
    std::unordered_set<std::u16string> outside;
    for (std::size_t i = 0; i < references->size(); ++i) {
        const DOMElement* reference = (*references)[i];
        const xercesc::DOMAttr* uri = reference->getAttributeNode(u"URI");
        if (uri == nullptr) {
            return check;
        }
        const std::u16string_view value = textOf(uri->getValue());
        // The streamed digests serve SignedInfo's References; the library digests a manifest's in the skeleton.
        const bool signedInfo = isDs(reference->getParentNode(), u"SignedInfo");
        if (value.empty()) {
            if (!signedInfo || streamedChainOf(reference) != StreamedChain::wholeDocument) {
                return check;
            }
            check.wholeDocument = true;
            continue;
        }
        if (value.front() != u'#') {
            continue;  // refused alike wherever it is checked
        }
        const std::u16string_view id = value.substr(1);
        const bool manifest = textOf(reference->getAttribute(u"Type")) == manifestType;
        if (const IdIndex::Carriers* inside = places.inSkeletonAlone(id)) {
            // The library digests it in the skeleton, and reads the References of a manifest there.
            for (const DOMElement* element : manifest ? inside->elements : std::vector<DOMElement*>()) {
                if (manifests.insert(element).second) {
                    const auto inManifest = dsElements(element, u"Reference");
                    references->insert(references->end(), inManifest.begin(), inManifest.end());
                }
            }
            continue;
        }
        // Not in the skeleton, or an ancestor of a signature there: its form comes from the stream. A manifest
        // would be read from the element itself.
        if (!signedInfo || streamedChainOf(reference) != StreamedChain::elementSmev || manifest) {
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
        if (reference->getURI() != nullptr && textOf(reference->getURI()).empty() &&
            preparable(*reference) == StreamedChain::wholeDocument) {
            prepare(*reference, environment, pieces, StreamedChain::wholeDocument);
            prepared.insert(reference);
        }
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
        if (element == skeleton.elements.end() || !element->second.found ||
            preparable(*reference) != StreamedChain::elementSmev) {
            continue;
        }
        kept.push_back({element->second.smev});
        prepare(*reference, environment, kept.back(), StreamedChain::elementSmev);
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

std::vector<SignatureInfo> checkInSkeleton(XmlDocument& skeleton, const Verifier& verifier, const SignedSkeleton& read,
                                           std::uint64_t documentOctets) {
    PreparedDigests prepared;
    prepared.ids = &read.ids;
    prepared.prepare = [&read](DSIGSignature& signature, const XSECEnv& environment, std::size_t index) {
        struct Pieces {
            CanonicalPieces document;
            std::deque<CanonicalPieces> elements;
        };
        auto pieces = std::make_shared<Pieces>();
        pieces->document = read.without(index);
        PreparedReferences served;
        digestWholeDocumentStreamed(signature, environment, pieces->document, served);
        digestElementsStreamed(signature, environment, read, pieces->elements, served);
        if (!streamedAsDecided(signature, read, served)) {
            throw NotServedByTheStream();
        }
        return std::shared_ptr<void>(pieces);
    };
    return checkSignatures(skeleton, verifier, &prepared, documentOctets);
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

// The bytes from `start` to the stream's end, the stream put back at `start`; none when it cannot tell.
std::optional<std::uint64_t> octetsFrom(std::istream& input, std::istream::pos_type start) {
    if (start == std::istream::pos_type(-1) || !input.seekg(0, std::ios::end)) {
        input.clear();
        return std::nullopt;
    }
    const std::istream::pos_type end = input.tellg();
    input.seekg(start);
    if (end == std::istream::pos_type(-1) || !input) {
        input.clear();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end - start);
}

}  // namespace

std::vector<SignatureInfo> verifyXmlSignatures(std::istream& input, const Verifier& verifier) {
    const std::istream::pos_type start = input.tellg();
    const std::optional<std::uint64_t> octets = octetsFrom(input, start);
    if (!octets) {
        // A stream that cannot go back is held whole, for the case the skeleton does not do.
        std::stringstream held;
        held << input.rdbuf();
        return verifyXmlSignatures(held, verifier);
    }
    // One reading makes what the References will need, as far as the "URI" attributes that the scan before the parse
    // met tell: the whole document's canonical form only where a Reference "" may stand, the forms of the elements the
    // References name by Id beside it. What it did not make is made by reading again, or the document is checked whole.
    internal::SignedSkeleton read = internal::SignedSkeleton::read(input, true);
    if (read.signatures.empty()) {
        return {};
    }
    std::optional<XmlDocument> skeleton{boost::string_view(read.skeleton)};
    const internal::SkeletonCheck check = internal::checkableInSkeleton(*skeleton);
    if (check.checkable && !check.outside.empty() && elementsExist(check.outside, read)) {
        // The elements that References name outside the signatures, read from the stream as signing reads the one it
        // signs (in the first reading when the hints named them), instead of the whole document built.
        if (!check.wholeDocument) {
            std::string().swap(read.canonical);
        }
        skeleton.reset();
        if (!read.takeElements(check.outside)) {
            input.clear();
            input.seekg(start);
            read.readElements(input, check.outside);
        }
        if (elementsRead(check.outside, read)) {
            skeleton.emplace(boost::string_view(read.skeleton));
            try {
                return internal::checkInSkeleton(*skeleton, verifier, read, *octets);
            } catch (const internal::NotServedByTheStream&) {
            }
        }
    } else if (check.checkable && check.outside.empty()) {
        read.aside = internal::SignedSkeleton::Aside();
        try {
            return internal::checkInSkeleton(*skeleton, verifier, read, *octets);
        } catch (const internal::NotServedByTheStream&) {
        }
    }
    skeleton.reset();
    read = internal::SignedSkeleton();
    input.clear();
    input.seekg(start);
    XmlDocument whole(input);
    return internal::checkSignatures(whole, verifier, nullptr, *octets);
}

}  // namespace korvo::plugin::xml
