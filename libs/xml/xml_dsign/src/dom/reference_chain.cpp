/*
 * Turns lists of transform names into table rows, and rows into the transforms of a Reference, and
 * reads an existing Reference back into the same rows. Signing ranks the rows by place before it
 * uses them, while checking keeps the order the document has. Both then apply one order rule,
 * outOfPlace: signing throws on a violation, and reading records it as a fault in the result. The
 * streamedChain overloads compare the rows with the chains of chainOf, so a chain counts as
 * streamed only on an exact match.
 */
#include "dom/reference_chain.h"

#include "canonical/transform_parameters.h"
#include "dom/reference_rules.h"

#include "xml_dsign/smev_transform.h"

#include "xsec/xsec_private_access.h"
#include "xsec/xsec_support.h"

#include "crypto_core/crypto_constants.h"
#include "process/crypto_exception.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/framework/XSECEnv.hpp>

#include <algorithm>
#include <memory>

namespace korvo::plugin::xml::internal {
namespace {

using crypto::XmlTransform;
using crypto::XmlTransformKind;
using crypto::XmlTransformPlace;
using xercesc::DOMElement;

// The qualified name with its prefix as the document writes it, for the texts of faults.
std::string nameOf(const xercesc::DOMNode* node) {
    return utf8(node->getNodeName());
}

// The row of an Algorithm, which names a known transform only in ASCII.
const XmlTransform* rowOf(const XMLCh* algorithm) {
    return crypto::findXmlTransform(utf8(algorithm));
}

// Sorts by the numeric order of the place enumerators, so reordering that enum changes what
// signing writes. The sort is stable: transforms of equal place stay as the caller gave them.
std::vector<const XmlTransform*> ranked(std::vector<const XmlTransform*> steps) {
    std::stable_sort(steps.begin(), steps.end(), [](const XmlTransform* a, const XmlTransform* b) {
        return static_cast<int>(a->place) < static_cast<int>(b->place);
    });
    return steps;
}

// The rows of a chain, each one signing may add; none when a text names no such transform.
std::optional<std::vector<const XmlTransform*>> signableRows(const crypto::TransformChain& chain,
                                                             std::string* refused = nullptr) {
    std::vector<const XmlTransform*> rows;
    for (const std::string& text : chain) {
        const XmlTransform* row = crypto::findXmlTransform(text);
        if (row == nullptr || !row->signable) {
            // The first refused text is reported, and only to a caller that asks for it;
            // streamedChain does not.
            if (refused != nullptr) {
                *refused = text;
            }
            return std::nullopt;
        }
        rows.push_back(row);
    }
    return ranked(std::move(rows));
}

// Whether the rows are exactly the transforms of the chain, in its order.
bool sameTransforms(const std::vector<const XmlTransform*>& rows, const crypto::TransformChain& chain) {
    // The form of std::equal with both ends makes chains of different length unequal instead of
    // reading past the shorter one.
    return std::equal(rows.begin(), rows.end(), chain.begin(), chain.end(),
                      [](const XmlTransform* row, const std::string& uri) { return row->uri == uri; });
}

void appendTransform(DSIGReference& reference, std::unique_ptr<DSIGTransform> transform,
                     xercesc::DOMDocument* document) {
    DOMElement* element = transform->createBlankTransform(document);
    internal::addTransform(reference, transform.get(), element);
    // Given up only once the Reference has taken the transform; until then an exception still
    // frees it.
    transform.release();
}

// Why the transform cannot follow the transforms before it, as the table's places and kinds say (see
// XmlTransformPlace); none when it can. The one rule of a chain's order, for signing and checking alike.
std::optional<std::string> outOfPlace(const std::vector<const XmlTransform*>& before, const XmlTransform& transform) {
    const auto misplaced = [&transform](const XmlTransform& earlier) {
        return std::string(earlier.uri) + " before " + std::string(transform.uri);
    };
    // Compares with every earlier transform, not just the neighbour. Canonicalisation followed by
    // the enveloped-signature transform is refused because the latter has place first, and a
    // second enveloped-signature transform is refused by the same test. With nothing before it, a
    // transform passes.
    for (const XmlTransform* earlier : before) {
        if (earlier->place == XmlTransformPlace::last || transform.place == XmlTransformPlace::first) {
            return misplaced(*earlier);
        }
        if (earlier->kind == XmlTransformKind::canonicalization &&
            transform.kind == XmlTransformKind::canonicalization) {
            return "two canonical forms in one chain: " + std::string(earlier->uri) + ", then " +
                   std::string(transform.uri);
        }
    }
    // The SMEV form reads an element or a document, not the node set the enveloped-signature transform leaves.
    if (transform.kind == XmlTransformKind::smev && !before.empty() &&
        before.back()->kind == XmlTransformKind::enveloped) {
        return misplaced(*before.back());
    }
    return std::nullopt;
}

// The ds:Transform elements of ds:Transforms, when it holds nothing else and no more than a check reads.
void readTransforms(const DOMElement* reference, const DOMElement* transforms, ReferenceChain& chain) {
    // A first pass judges names and number before an Algorithm is looked at, so a list with a
    // foreign element or with six transforms leaves the steps empty.
    std::size_t count = 0;
    for (const DOMElement* child = transforms->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        if (!isDs(child, u"Transform")) {
            chain.fault = ChainFault{ChainFault::shape, nameOf(child) + " in " + nameOf(transforms)};
            return;
        }
        ++count;
    }
    if (count == 0 || count > maxTransforms) {
        chain.fault = ChainFault{ChainFault::shape, std::to_string(count) + " transforms in " + nameOf(reference) +
                                                        " (1 to " + std::to_string(maxTransforms) + " are read)"};
        return;
    }
    // The rows read so far; a step without a row has no Algorithm, which the library refuses when it reads it.
    std::vector<const XmlTransform*> rows;
    // Stops after the first fault, so the one reported is the first in document order; the step
    // that caused it is still added to the steps.
    for (DOMElement* element = transforms->getFirstElementChild(); element != nullptr && !chain.fault;
         element = element->getNextElementSibling()) {
        // The attribute node is asked for, not the value, because a missing Algorithm and an empty
        // one both read as empty text.
        ChainStep step{element, nullptr, element->getAttributeNode(u"Algorithm") != nullptr,
                       element->getFirstElementChild() != nullptr};
        if (step.named) {
            const XMLCh* algorithm = element->getAttribute(u"Algorithm");
            step.transform = rowOf(algorithm);
            // The row must be known before outOfPlace, which dereferences it. The parameters are
            // looked at last, for a transform that is accepted and in its place.
            if (step.transform == nullptr || !step.transform->checkable) {
                chain.fault = ChainFault{ChainFault::transform, utf8(algorithm)};
            } else if (auto misplaced = outOfPlace(rows, *step.transform)) {
                chain.fault = ChainFault{ChainFault::shape, std::move(*misplaced)};
            } else if (std::string fault = parametersOf(element).fault; !fault.empty()) {
                chain.fault = ChainFault{ChainFault::shape, std::move(fault)};
            }
            // May add a null row, but then the fault is set and the loop ends before outOfPlace
            // could read it. A step without Algorithm adds no row and so does not count for the
            // order of later ones.
            rows.push_back(step.transform);
        }
        chain.steps.push_back(step);
    }
}

}  // namespace

// Accepts null and nodes that are not elements, so callers can pass the result of a sibling or
// parent lookup unchecked. The namespace decides, not the prefix, and it is tested first because a
// node made without a namespace has no local name.
bool isDs(const xercesc::DOMNode* node, std::u16string_view local) {
    if (node == nullptr || node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
        return false;
    }
    const XMLCh* ns = node->getNamespaceURI();
    return ns != nullptr && std::u16string_view(ns) == std::u16string_view(DSIGConstants::s_unicodeStrURIDSIG) &&
           std::u16string_view(node->getLocalName()) == local;
}

std::vector<const XmlTransform*> signingSteps(const crypto::TransformChain& chain) {
    std::string refused;
    auto rows = signableRows(chain, &refused);
    if (!rows) {
        fail(crypto::exception::CryptoErrors::AlgorithmNotFound, refused, "signXml");
    }
    // Signing writes no chain a check would refuse.
    for (auto row = rows->begin(); row != rows->end(); ++row) {
        // The braces build a vector of the rows before this one: the first row is checked against
        // none, the third against two. Ranking has already moved the enveloped-signature transform
        // forward, so what can still fail is a clash such as two canonical forms.
        if (auto misplaced = outOfPlace({rows->begin(), row}, **row)) {
            refuseShape(*misplaced, __FILE__, __LINE__, "signXml");
        }
    }
    return std::move(*rows);
}

void addTransforms(DSIGReference& reference, const crypto::TransformChain& chain, const XSECEnv& environment,
                   xercesc::DOMDocument* document, const CanonicalPieces* streamed) {
    bool first = true;
    // signingSteps throws before the loop starts, so a refused chain leaves the Reference without
    // any of its transforms.
    for (const XmlTransform* row : signingSteps(chain)) {
        const std::u16string uri = xmlText(boost::string_view(row->uri.data(), row->uri.size()));
        if (streamed != nullptr) {
            // For enveloped then exclusive canonicalisation, the first transform carries the
            // pieces and the second gets null. Both still write their ds:Transform, so the
            // signature names the full chain. Passing the pieces twice would put a second stage
            // after the first.
            appendTransform(
                reference,
                std::make_unique<DSIGTransformPrepared>(&environment, uri.c_str(), first ? streamed : nullptr),
                document);
            first = false;
            continue;
        }
        switch (row->kind) {
            case XmlTransformKind::enveloped:
                reference.appendEnvelopedSignatureTransform();
                break;
            case XmlTransformKind::canonicalization:
                reference.appendCanonicalizationTransform(uri.c_str());
                break;
            case XmlTransformKind::smev:
                // Not one of the library's built-in transforms, so it is built here and attached
                // by hand.
                appendTransform(reference, std::make_unique<DSIGTransformSMEV>(&environment), document);
                break;
        }
    }
}

// Walks the children once with a cursor that moves on only when the expected element stands there.
// With DigestValue before DigestMethod, the method is not found, the value is taken, and
// DigestMethod is left over as the fault. The digest pointers may be set even when there is a
// fault, so callers look at the fault first.
ReferenceChain readReference(const DOMElement* reference) {
    ReferenceChain chain;
    const DOMElement* child = reference->getFirstElementChild();
    if (isDs(child, u"Transforms")) {
        readTransforms(reference, child, chain);
        child = child->getNextElementSibling();
    }
    if (isDs(child, u"DigestMethod")) {
        chain.digestMethod = const_cast<DOMElement*>(child);
        child = child->getNextElementSibling();
    }
    if (isDs(child, u"DigestValue")) {
        chain.digestValue = const_cast<DOMElement*>(child);
        child = child->getNextElementSibling();
    }
    // A fault from the transforms stands earlier in the document and is kept.
    if (!chain.fault && child != nullptr) {
        chain.fault = ChainFault{ChainFault::shape, nameOf(child) + " in " + nameOf(reference)};
    } else if (!chain.fault && (chain.digestMethod == nullptr || chain.digestValue == nullptr)) {
        chain.fault = ChainFault{ChainFault::shape, nameOf(reference) + " without its digest method and value"};
    }
    return chain;
}

// Compares the ranked rows, so canonicalisation given before the enveloped-signature transform
// still counts as wholeDocument. An empty chain matches neither and gives none.
StreamedChain streamedChain(const crypto::TransformChain& chain) {
    const auto rows = signableRows(chain);
    if (!rows || std::any_of(rows->begin(), rows->end(), [](const XmlTransform* row) { return !row->streamable; })) {
        return StreamedChain::none;
    }
    for (const StreamedChain kind : {StreamedChain::wholeDocument, StreamedChain::elementSmev}) {
        if (sameTransforms(*rows, chainOf(kind))) {
            return kind;
        }
    }
    return StreamedChain::none;
}

StreamedChain streamedChain(const ReferenceChain& chain) {
    // A step without Algorithm has a null transform, tested before it is read. Parameters rule the
    // stream out because the prepared forms are made without a prefix list.
    if (chain.fault || std::any_of(chain.steps.begin(), chain.steps.end(), [](const ChainStep& step) {
            return step.transform == nullptr || step.parameters || !step.transform->streamable;
        })) {
        return StreamedChain::none;
    }
    // Not ranked, unlike the signing chain: the digest follows the order in the document.
    std::vector<const XmlTransform*> rows;
    for (const ChainStep& step : chain.steps) {
        rows.push_back(step.transform);
    }
    for (const StreamedChain kind : {StreamedChain::wholeDocument, StreamedChain::elementSmev}) {
        if (sameTransforms(rows, chainOf(kind))) {
            return kind;
        }
    }
    return StreamedChain::none;
}

// Both streamedChain overloads match against these lists, so order and content here decide what is
// streamed. A new kind needs a case here and an entry in both of their loops.
crypto::TransformChain chainOf(StreamedChain chain) {
    namespace c = crypto::constant;
    switch (chain) {
        case StreamedChain::wholeDocument:
            return {c::uri_envelope, c::uri_exc_c14n_noc};
        case StreamedChain::elementSmev:
            return {c::uri_exc_c14n_noc, c::uri_smev_transform};
        case StreamedChain::none:
            break;
    }
    return {};
}

}  // namespace korvo::plugin::xml::internal
