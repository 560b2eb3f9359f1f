#pragma once

#include "dom/prepared_transform.h"

#include "crypto_core/transform_chain.h"
#include "crypto_core/xml_transforms.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DSIGReference;
class XSECEnv;

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
class DOMNode;
XERCES_CPP_NAMESPACE_END

// The one home of a Reference's transform chain, for signing and checking on both roads: the transforms signing
// writes and in what order, a ds:Reference read by its schema, and the two chains the stream prepares. Which
// transforms there are, and what each may do, is the table of crypto_core/xml_transforms.h.
namespace korvo::plugin::xml::internal {

// The most a check reads, as secure validation modes of XML-signature validators set them: more is refused before
// anything is digested (ApplicationException 20022, like every other shape a check refuses), so that a check costs
// at most about (References) x (document).
inline constexpr std::size_t maxReferences = 30;  // in a SignedInfo with every Manifest it reaches
inline constexpr std::size_t maxTransforms = 5;   // in a Reference

// The Type of a Reference that names a ds:Manifest, whose References the library then reads too.
inline constexpr char16_t manifestType[] = u"http://www.w3.org/2000/09/xmldsig#Manifest";

// Whether the node is an element of the signature's namespace with that local name.
bool isDs(const xercesc::DOMNode* node, std::u16string_view local);

// The transforms a signature's main Reference gets for the chain, in the order signing writes them: ranked by place
// (enveloped first, SMEV last), the given order kept within a place. A text that names no transform signing may add
// is CryptoException 30008 with the text attached (signXml's); a chain so ranked that a check would refuse (the SMEV
// transform straight after the enveloped-signature transform) is ApplicationException 20022 with the check's text.
std::vector<const crypto::XmlTransform*> signingSteps(const crypto::TransformChain& chain);

// Appends the chain's transforms to a Reference being built (signingSteps). Over a document read as a stream
// (`streamed`), the first of them gives the prepared canonical bytes, which the whole chain would give, and the others
// add nothing to what is digested.
void addTransforms(DSIGReference& reference, const crypto::TransformChain& chain, const XSECEnv& environment,
                   xercesc::DOMDocument* document, const CanonicalPieces* streamed);

// Why a check refuses a Reference's chain, and the text attached to the refusal.
struct ChainFault {
    enum Kind {
        shape,     // ApplicationException 20022, as every shape of a signature a check refuses
        transform  // CryptoException 30008: a transform a check does not accept
    } kind;
    std::string text;
};

// One ds:Transform of a Reference.
struct ChainStep {
    xercesc::DOMElement* element;
    const crypto::XmlTransform* transform;  // none for an Algorithm the system does not know, or none at all
    bool named;                             // whether it carries an Algorithm
    bool parameters;                        // whether it holds elements (such as an InclusiveNamespaces list)
};

// A ds:Reference as its schema reads it: at most one ds:Transforms, of one to `maxTransforms` ds:Transform elements,
// then ds:DigestMethod, then ds:DigestValue, and nothing else. The chain digested is exactly that ds:Transforms, in
// its order; the library would skip or take in its own way any other shape, and so digest another chain.
struct ReferenceChain {
    std::vector<ChainStep> steps;
    xercesc::DOMElement* digestMethod = nullptr;
    xercesc::DOMElement* digestValue = nullptr;
    // The first fault in document order: any other shape, a transform the check does not accept, or one out of its
    // place (see XmlTransformPlace: after the SMEV transform, the enveloped-signature transform after another, a
    // second canonical form, the SMEV transform straight after the enveloped-signature transform), or a parameter
    // other than an exclusive form's one list (see parametersOf). A Transform without Algorithm is no fault here: the
    // library refuses it when it loads it.
    std::optional<ChainFault> fault;
};

// Reads the Reference; never throws for what the Reference holds (see `fault`).
ReferenceChain readReference(const xercesc::DOMElement* reference);

// The chains the stream prepares from canonical forms made while reading: exclusive canonicalisation (no prefix list)
// after the enveloped-signature transform, of the whole document; and exclusive canonicalisation (no prefix list)
// then the SMEV transform, of an element.
enum class StreamedChain { none, wholeDocument, elementSmev };

// Which the signing chain is, in the order signing writes it (none for a chain signing refuses).
StreamedChain streamedChain(const crypto::TransformChain& chain);
// Which the Reference's chain is, without a fault and without parameters.
StreamedChain streamedChain(const ReferenceChain& chain);
// The chain itself: what the signature kinds sign with ("gost" and "xades" the whole document, "detached" an element).
crypto::TransformChain chainOf(StreamedChain chain);

}  // namespace korvo::plugin::xml::internal
