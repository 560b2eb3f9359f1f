/*
 * Reads and sets private members of xml-security-c objects through member pointers. Each tag
 * struct names the type of one member, an explicit instantiation of Access binds the tag to that
 * member, and get(tag) returns the pointer, which the functions below apply to a live library
 * object. The canonicaliser readers build on each other: startOf takes the start node and
 * comments, subsetOf adds the selection, and canonicalSetup adds the form and prefixes.
 */
#include "xsec/xsec_private_access.h"

#include "xsec/xsec_support.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/canon/XSECC14n20010315.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGTransformC14n.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/utils/XSECXPathNodeList.hpp>

#include <vector>

// The standard way to name a private member from outside its class: an explicit instantiation may name it, and the
// friend function it defines hands the member pointer out. Only the declarations of the installed headers are used;
// no library source is copied or changed.
namespace korvo::plugin::xml::internal {
namespace {

// Each instantiation defines one get overload, told apart by its tag. Member must have exactly the
// type the tag states, so a library header that declares the member with another type stops the
// build here instead of letting the code misread the object.
template <class Tag, typename Tag::type Member>
struct Access {
    friend typename Tag::type get(Tag) { return Member; }
};

struct ReferenceAddTransform {
    using type = void (DSIGReference::*)(DSIGTransform*, xercesc::DOMElement*);
    // The declaration inside the tag is what lets a call find get: argument-dependent lookup
    // searches the tag's own class, not the Access instantiation that defines the function. Every
    // tag below repeats it for this reason.
    friend type get(ReferenceAddTransform);
};
template struct Access<ReferenceAddTransform, &DSIGReference::addTransform>;

struct ReferenceNode {
    using type = xercesc::DOMNode* DSIGReference::*;
    friend type get(ReferenceNode);
};
template struct Access<ReferenceNode, &DSIGReference::mp_referenceNode>;

struct TransformNode {
    using type = xercesc::DOMNode* DSIGTransform::*;
    friend type get(TransformNode);
};
template struct Access<TransformNode, &DSIGTransform::mp_txfmNode>;

struct TransformPrefixList {
    using type = const XMLCh* DSIGTransformC14n::*;
    friend type get(TransformPrefixList);
};
template struct Access<TransformPrefixList, &DSIGTransformC14n::mp_inclNSStr>;

struct StageCanonicalizer {
    using type = XSECC14n20010315* TXFMC14n::*;
    friend type get(StageCanonicalizer);
};
template struct Access<StageCanonicalizer, &TXFMC14n::mp_c14n>;

struct CanonicalizerExclusive {
    using type = bool XSECC14n20010315::*;
    friend type get(CanonicalizerExclusive);
};
template struct Access<CanonicalizerExclusive, &XSECC14n20010315::m_exclusive>;

struct CanonicalizerInclusive11 {
    using type = bool XSECC14n20010315::*;
    friend type get(CanonicalizerInclusive11);
};
template struct Access<CanonicalizerInclusive11, &XSECC14n20010315::m_incl11>;

struct CanonicalizerExclusiveDefault {
    using type = bool XSECC14n20010315::*;
    friend type get(CanonicalizerExclusiveDefault);
};
template struct Access<CanonicalizerExclusiveDefault, &XSECC14n20010315::m_exclusiveDefault>;

struct CanonicalizerPrefixes {
    using type = std::vector<char*> XSECC14n20010315::*;
    friend type get(CanonicalizerPrefixes);
};
template struct Access<CanonicalizerPrefixes, &XSECC14n20010315::m_exclNSList>;

struct CanonicalizerComments {
    using type = bool XSECC14n20010315::*;
    friend type get(CanonicalizerComments);
};
template struct Access<CanonicalizerComments, &XSECC14n20010315::m_processComments>;

struct CanonicalizerSelecting {
    using type = bool XSECC14n20010315::*;
    friend type get(CanonicalizerSelecting);
};
template struct Access<CanonicalizerSelecting, &XSECC14n20010315::m_XPathSelection>;

// Counts only while CanonicalizerSelecting reads true; subsetOf checks that flag before it takes
// the address of this list.
struct CanonicalizerSelection {
    using type = XSECXPathNodeList XSECC14n20010315::*;
    friend type get(CanonicalizerSelection);
};
template struct Access<CanonicalizerSelection, &XSECC14n20010315::m_XPathMap>;

// The member is declared in the base class XSECCanon, so the type names that class; startOf still
// applies the pointer to the derived canonicaliser.
struct CanonDocument {
    using type = xercesc::DOMDocument* XSECCanon::*;
    friend type get(CanonDocument);
};
template struct Access<CanonDocument, &XSECCanon::mp_doc>;

struct CanonStart {
    using type = xercesc::DOMNode* XSECCanon::*;
    friend type get(CanonStart);
};
template struct Access<CanonStart, &XSECCanon::mp_startNode>;

}  // namespace

void addTransform(DSIGReference& reference, DSIGTransform* transform, xercesc::DOMElement* element) {
    (reference.*get(ReferenceAddTransform()))(transform, element);
}

// Gives null both for a missing node and for a node that is not an element, so the cast is made
// only after the type check.
const xercesc::DOMElement* referenceElement(const DSIGReference& reference) {
    const xercesc::DOMNode* node = reference.*get(ReferenceNode());
    return node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE
               ? static_cast<const xercesc::DOMElement*>(node)
               : nullptr;
}

const xercesc::DOMElement* transformElement(const DSIGTransform& transform) {
    const xercesc::DOMNode* node = transform.*get(TransformNode());
    return node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE
               ? static_cast<const xercesc::DOMElement*>(node)
               : nullptr;
}

// Stores the pointer alone: the text is not copied, and the transform's element in the document is
// left as it is.
void setPrefixList(DSIGTransformC14n& transform, const XMLCh* list) {
    transform.*get(TransformPrefixList()) = list;
}

// Leaves form at its default, exclusive, and selection at null, whatever the canonicaliser is set
// to; canonicalSetup fills these in for a stage.
CanonicalizerSetup startOf(const XSECC14n20010315& canonicalizer) {
    CanonicalizerSetup setup;
    setup.start = canonicalizer.*get(CanonStart());
    if (setup.start == nullptr) {
        setup.start = canonicalizer.*get(CanonDocument());
    }
    setup.comments = canonicalizer.*get(CanonicalizerComments());
    return setup;
}

namespace {

// Null has two causes here, a stage of another class and a canonicalisation stage that holds no
// canonicaliser yet; canonicalSetup answers both with no setup.
const XSECC14n20010315* canonicalizerOf(const TXFMBase& stage) {
    const auto* c14n = dynamic_cast<const TXFMC14n*>(&stage);
    return c14n != nullptr ? c14n->*get(StageCanonicalizer()) : nullptr;
}

// Its start node, comments setting and selection.
CanonicalizerSetup subsetOf(const XSECC14n20010315& canonicalizer) {
    CanonicalizerSetup setup = startOf(canonicalizer);
    if (canonicalizer.*get(CanonicalizerSelecting())) {
        // Points into the canonicaliser itself, so the setup must not be used after the
        // canonicaliser is gone. The prefixes, by contrast, are copied as strings.
        setup.selection = &(canonicalizer.*get(CanonicalizerSelection()));
    }
    return setup;
}

}  // namespace

std::optional<CanonicalizerSetup> canonicalSetup(const TXFMBase& stage) {
    const XSECC14n20010315* canonicalizer = canonicalizerOf(stage);
    if (canonicalizer == nullptr) {
        return std::nullopt;
    }
    CanonicalizerSetup setup = subsetOf(*canonicalizer);
    // Inclusive 1.1 is tested first and wins if the exclusive flag is set as well. Both inclusive
    // forms return early, leaving inclusivePrefixes empty because only the exclusive form uses it.
    if (canonicalizer->*get(CanonicalizerInclusive11())) {
        setup.form = CanonicalizerSetup::Form::inclusive11;
        return setup;
    }
    if (!(canonicalizer->*get(CanonicalizerExclusive()))) {
        setup.form = CanonicalizerSetup::Form::inclusive10;
        return setup;
    }
    // The list as handPrefixLists spelled it out from our reading: the library only splits it at its single blanks.
    for (const char* prefix : canonicalizer->*get(CanonicalizerPrefixes())) {
        setup.inclusivePrefixes.push_back(xmlText(boost::string_view(prefix)));
    }
    // The library keeps the default namespace as a flag apart from its list, while the setup
    // writes it as an empty prefix. Listed prefixes a and b with the flag false give three
    // entries: a, b and the empty one.
    if (!(canonicalizer->*get(CanonicalizerExclusiveDefault()))) {
        setup.inclusivePrefixes.emplace_back();
    }
    return setup;
}

}  // namespace korvo::plugin::xml::internal
