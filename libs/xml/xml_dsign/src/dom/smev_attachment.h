#pragma once

#include "xml_document/xml_element.h"

#include <vector>

class DSIGSignature;
class XSECEnv;

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// The SMEV transforms of a signature's References, which the library does not know: taken out of the DOM while it
// reads the signature, put back at their places before anything is canonicalised, and replaced in the library's
// transform chains by our own transform, at the end of the chain of the Reference that lists it (where a check
// holds it: see readReference). Only the References of SignedInfo, each by its one ds:Transforms; the References must
// have passed checkReferences.
class SmevAttachment {
public:
    // Finds them. A Transform without Algorithm ends the search, logged ("applySignatureTransforms: "): the library
    // refuses it when it reads the signature.
    explicit SmevAttachment(const XmlElement& signature);
    ~SmevAttachment();

    SmevAttachment(const SmevAttachment&) = delete;
    SmevAttachment& operator=(const SmevAttachment&) = delete;

    void takeOut();
    // In reverse, so that each element finds the sibling it stood before.
    void putBack();
    // Our transform at the end of each loaded Reference whose chain ends with the SMEV transform.
    void attach(DSIGSignature& signature, const XSECEnv& environment, xercesc::DOMDocument* document) const;

private:
    struct Found {
        const xercesc::DOMElement* reference;
        XmlElement element;
        xercesc::DOMNode* parent;
        xercesc::DOMNode* next;
    };
    std::vector<Found> found_;
};

}  // namespace korvo::plugin::xml::internal
