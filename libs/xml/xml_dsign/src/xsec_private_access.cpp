#include "xsec_private_access.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/canon/XSECC14n20010315.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/transformers/TXFMC14n.hpp>

// The standard way to name a private member from outside its class: an explicit instantiation may name it, and the
// friend function it defines hands the member pointer out. Only the declarations of the installed headers are used;
// no library source is copied or changed.
namespace korvo::plugin::xml::internal {
namespace {

template <class Tag, typename Tag::type Member>
struct Access {
    friend typename Tag::type get(Tag) { return Member; }
};

struct ReferenceAddTransform {
    using type = void (DSIGReference::*)(DSIGTransform*, xercesc::DOMElement*);
    friend type get(ReferenceAddTransform);
};
template struct Access<ReferenceAddTransform, &DSIGReference::addTransform>;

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

struct CanonicalizerExclusiveDefault {
    using type = bool XSECC14n20010315::*;
    friend type get(CanonicalizerExclusiveDefault);
};
template struct Access<CanonicalizerExclusiveDefault, &XSECC14n20010315::m_exclusiveDefault>;

}  // namespace

void addTransform(DSIGReference& reference, DSIGTransform* transform, xercesc::DOMElement* element) {
    (reference.*get(ReferenceAddTransform()))(transform, element);
}

bool isExclusiveCanonicalizer(const TXFMBase& stage) {
    const auto* c14n = dynamic_cast<const TXFMC14n*>(&stage);
    if (c14n == nullptr) {
        return false;
    }
    // The stage makes its canonicaliser when it gets its input, which comes before anything reads it.
    const XSECC14n20010315* canonicalizer = c14n->*get(StageCanonicalizer());
    return canonicalizer != nullptr && canonicalizer->*get(CanonicalizerExclusive()) &&
           canonicalizer->*get(CanonicalizerExclusiveDefault());
}

}  // namespace korvo::plugin::xml::internal
