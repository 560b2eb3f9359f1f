#pragma once

#include "xsec/canonicalizer_setup.h"

#include <xercesc/util/XercesDefs.hpp>

#include <optional>

class DSIGReference;
class DSIGTransform;
class DSIGTransformC14n;
class TXFMBase;
class XSECC14n20010315;

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// What the signatures here need of the installed xml-security-c that it keeps private. Nothing else reaches into the
// library; the library itself is used as installed.
namespace korvo::plugin::xml::internal {

// The Reference's own two-argument addTransform: appends the transform object together with its prepared
// ds:Transform element to a Reference being built, making its ds:Transforms element when it has none. The Reference
// owns the transform from then on. The library offers this only for the transforms it knows.
void addTransform(DSIGReference& reference, DSIGTransform* transform, xercesc::DOMElement* element);

// The ds:Reference element a Reference was loaded from (or made as): what the chain read from the document is read
// from, whichever References the list holds by then.
const xercesc::DOMElement* referenceElement(const DSIGReference& reference);

// The ds:Transform element a transform of a loaded Reference was read from; none for one made here.
const xercesc::DOMElement* transformElement(const DSIGTransform& transform);

// The PrefixList a canonical transform hands its stage (none: no list), in place of the one it read from its element;
// the text must outlive the transform's work.
void setPrefixList(DSIGTransformC14n& transform, const XMLCh* list);

// What the library's canonicaliser of a canonicalisation stage writes: its form, its start node (the document when it
// has none), the node list that selects what is written, the comments setting and, in the exclusive form, the
// inclusive prefix list. None for any other stage, and before the stage has its input (which makes it).
std::optional<CanonicalizerSetup> canonicalSetup(const TXFMBase& stage);

// The start node (the document when it has none) and the comments setting of a canonicaliser made for a document or
// one of its nodes, whatever its form is set to.
CanonicalizerSetup startOf(const XSECC14n20010315& canonicalizer);

}  // namespace korvo::plugin::xml::internal
