#pragma once

#include "signed_skeleton.h"
#include "streamed_transform.h"

#include "xml_document/xml_document.h"

class DSIGSignature;
class XSECEnv;

// Checking the signatures of a document read as a stream: in its skeleton (the signatures with their ancestors),
// the whole-document References digesting the canonical form made while reading. A signature whose References
// need more of the document than the skeleton holds is checked in the whole document instead.
namespace korvo::plugin::xml::internal {

// Whether every signature of the skeleton can be checked there: each Reference of a SignedInfo either names the whole
// document with exactly the enveloped-signature and exclusive canonicalisation transforms (no prefix list), or names
// by Id an element inside a signature, as each Reference of a manifest does; and no signature stands in a
// WS-Security header, whose tokens stay outside.
bool checkableInSkeleton(const XmlDocument& skeleton);

// In every Reference "" of the loaded signature, the library's enveloped-signature transform and exclusive
// canonicalisation become the streamed pair over the pieces, which must outlive the signature's check.
void digestWholeDocumentStreamed(DSIGSignature& signature, const XSECEnv& environment, const CanonicalPieces& pieces);

}  // namespace korvo::plugin::xml::internal
