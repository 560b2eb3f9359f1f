/*
 * Moves the SMEV transform elements of one signature out of the DOM and back, and gives the loaded
 * signature working transforms in their stead. The constructor fills found_, and the other methods
 * work from that list alone. takeOut records where each element stood, putBack uses and clears
 * that record, and the destructor calls putBack so that an exception in between still leaves the
 * document whole. attach matches loaded References to the list by DOM pointer, so the signature
 * must be loaded from the same DOM.
 */
#include "dom/smev_attachment.h"

#include "dom/reference_chain.h"
#include "xml_dsign/smev_transform.h"
#include "xsec/xsec_private_access.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/log/trivial.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>
#include <xsec/framework/XSECException.hpp>

#include <algorithm>
#include <memory>

namespace korvo::plugin::xml::internal {
namespace {

using xercesc::DOMElement;

// Logs why a Transform has no Algorithm, as the element's own reading says it.
void logUnnamed(const DOMElement* transform) {
    // Reading the missing attribute is done for its exception, whose text goes to the log; nothing
    // leaves this function as a std::exception from that read.
    try {
        XmlElement(const_cast<DOMElement*>(transform)).attribute<std::wstring>(L"Algorithm");
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(info) << "applySignatureTransforms: " << boost::diagnostic_information(e);
    }
}

}  // namespace

SmevAttachment::SmevAttachment(const XmlElement& signature) {
    const DOMElement* own = signature;
    for (const DOMElement* signedInfo = own->getFirstElementChild(); signedInfo != nullptr;
         signedInfo = signedInfo->getNextElementSibling()) {
        for (const DOMElement* reference = isDs(signedInfo, u"SignedInfo") ? signedInfo->getFirstElementChild()
                                                                           : nullptr;
             reference != nullptr; reference = reference->getNextElementSibling()) {
            if (!isDs(reference, u"Reference")) {
                continue;
            }
            for (const ChainStep& step : readReference(reference).steps) {
                // What was found before this step stays in found_, so takeOut and putBack still
                // handle it.
                if (!step.named) {
                    logUnnamed(step.element);
                    return;
                }
                if (step.transform != nullptr && step.transform->kind == crypto::XmlTransformKind::smev) {
                    // A null parent means the element is in its place in the tree; putBack relies
                    // on that to skip it.
                    found_.push_back({reference, XmlElement(step.element), nullptr, nullptr});
                }
            }
        }
    }
}

SmevAttachment::~SmevAttachment() {
    putBack();
}

// Each place is read just before its own removal. With siblings A, B, C where A and B are listed,
// A records B as next and B records C; putBack then sets B before C and A before B. A second call
// without putBack between would find no parent to remove from.
void SmevAttachment::takeOut() {
    for (Found& found : found_) {
        xercesc::DOMElement* element = found.element;
        found.parent = element->getParentNode();
        found.next = element->getNextSibling();
        found.parent->removeChild(element);
    }
}

void SmevAttachment::putBack() {
    for (auto found = found_.rbegin(); found != found_.rend(); ++found) {
        // Clearing the parent makes a repeated call do nothing, so the destructor may follow an
        // explicit putBack. A null next puts the element last.
        if (found->parent != nullptr) {
            found->parent->insertBefore(found->element, found->next);
            found->parent = nullptr;
        }
    }
}

void SmevAttachment::attach(DSIGSignature& signature, const XSECEnv& environment,
                            xercesc::DOMDocument* document) const {
    std::size_t attached = 0;
    DSIGReferenceList* references = signature.getReferenceList();
    for (DSIGReferenceList::size_type i = 0; references != nullptr && i < references->getSize(); ++i) {
        DSIGReference* reference = references->item(i);
        const DOMElement* element = referenceElement(*reference);
        const bool listed = std::any_of(found_.begin(), found_.end(),
                                        [element](const Found& found) { return found.reference == element; });
        if (!listed) {
            continue;
        }
        DSIGTransformList* transforms = reference->getTransforms();
        if (transforms == nullptr) {
            break;
        }
        // The transform is given a pointer to the environment, which must therefore outlive the
        // signature. The list takes ownership at release; until then the unique_ptr frees it on an
        // exception.
        auto transform = std::make_unique<DSIGTransformSMEV>(&environment);
        transform->createBlankTransform(document);
        transforms->addTransform(transform.release());
        ++attached;
    }
    // Every found element needs its own loaded Reference. Two entries for one Reference count as
    // one attachment, so 1 against 2 throws, as does a Reference without a transform list;
    // otherwise a transform taken out of the DOM would be silently left out of the check.
    if (attached != found_.size()) {
        throw XSECException(XSECException::TransformError, "the SMEV transform has no Reference");
    }
}

}  // namespace korvo::plugin::xml::internal
