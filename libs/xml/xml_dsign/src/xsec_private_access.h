#pragma once

#include <xercesc/util/XercesDefs.hpp>

class DSIGReference;
class DSIGTransform;
class TXFMBase;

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

// Whether the stage is the library's canonicaliser in exclusive mode with the default namespace rendered by the
// exclusive rules (not named in an inclusive prefix list).
bool isExclusiveCanonicalizer(const TXFMBase& stage);

}  // namespace korvo::plugin::xml::internal
