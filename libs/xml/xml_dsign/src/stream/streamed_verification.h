#pragma once

#include "dom/prepared_transform.h"
#include "stream/signed_skeleton.h"

#include "xml_document/xml_document.h"
#include "xml_dsign/xml_dsign.h"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

class DSIGReference;
class DSIGSignature;
class XSECEnv;

// Checking the signatures of a document read as a stream: in its skeleton (the signatures with their ancestors),
// the whole-document References digesting the canonical form made while reading, and the SMEV References to elements
// outside the signatures the SMEV forms read from the stream (in the same reading where the scan before the parse met
// their URIs, else again). A signature whose References need more of the document than that is checked in the whole
// document instead.
namespace korvo::plugin::xml::internal {

// Whether and how the signatures of the skeleton can be checked there.
struct SkeletonCheck {
    bool checkable = false;
    // Whether a Reference names the whole document (the canonical form made while reading serves it).
    bool wholeDocument = false;
    // The Id values, each once, of elements outside the signatures that References name: their SMEV forms are read
    // from the stream (in the first reading, SignedSkeleton::takeElements, or again, readElements) before the
    // skeleton is checked.
    std::vector<std::u16string> outside;
};

// Every signature of the skeleton can be checked there when each Reference of a SignedInfo either names the whole
// document with exactly the enveloped-signature and exclusive canonicalisation transforms (no prefix list), or names
// by Id an element inside a signature, as each Reference of a manifest does, or names by Id an element elsewhere with
// exactly exclusive canonicalisation (no prefix list) and the SMEV transform, in that order; and no signature stands
// in a WS-Security header, whose tokens stay outside. Only the References the library reads count: those of each
// SignedInfo and of the manifests they name, never one that merely stands in an object.
SkeletonCheck checkableInSkeleton(const XmlDocument& skeleton);

// The References of a loaded signature given the stream's digests.
using PreparedReferences = std::unordered_set<const DSIGReference*>;

// In every Reference "" of the loaded signature, the library's enveloped-signature transform and exclusive
// canonicalisation become the streamed pair over the pieces, which must outlive the signature's check; none without
// pieces.
void digestWholeDocumentStreamed(DSIGSignature& signature, const XSECEnv& environment, const CanonicalPieces& pieces,
                                 PreparedReferences& prepared);

// In every Reference "#id" of the loaded signature to an element whose SMEV form was read from the stream, the
// library's exclusive canonicalisation and the SMEV transform become the streamed pair over that form. The pieces
// are kept in `kept` (a deque: they must not move), which must outlive the signature's check.
void digestElementsStreamed(DSIGSignature& signature, const XSECEnv& environment, const SignedSkeleton& skeleton,
                            std::deque<CanonicalPieces>& kept, PreparedReferences& prepared);

// Whether every Reference of the loaded signature, those of its manifests included, that the skeleton holds only an
// empty copy of (the whole document, an element read from the stream again) was given the stream's digest: the
// library must never digest such a copy.
bool streamedAsDecided(const DSIGSignature& signature, const SignedSkeleton& skeleton,
                       const PreparedReferences& prepared);

// A signature whose References the stream did not serve as decided: the document is checked whole instead.
struct NotServedByTheStream {};

// The skeleton's signatures checked with what reading prepared: each digests the canonical form read from the
// stream without its own bytes, and the SMEV forms of the elements read again. Whatever else the library would
// digest over the skeleton's copies of elements ends the check with NotServedByTheStream. The check's work is bounded
// by the whole document's bytes, `documentOctets`, as checkSignatures says.
std::vector<SignatureInfo> checkInSkeleton(XmlDocument& skeleton, const Verifier& verifier, const SignedSkeleton& read,
                                           std::uint64_t documentOctets);

}  // namespace korvo::plugin::xml::internal
