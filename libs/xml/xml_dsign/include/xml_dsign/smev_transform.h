#pragma once

#include "xml_dsign/xsec_canon_smev.h"

#include "xml_document/xml_document.h"

#include <boost/optional.hpp>
#include <xsec/dsig/DSIGTransform.hpp>
#include <xsec/transformers/TXFMBase.hpp>

#include <memory>

namespace korvo::plugin::xml {

// The transform "urn://smev-gov-ru/xmldsig/transform" of a ds:Reference: writes its ds:Transform element and appends
// a TXFMSMEV stage to the Reference's chain. The library does not know the URI, so signing adds it itself and
// verification attaches it to the References that name it.
class DSIGTransformSMEV : public DSIGTransform {
public:
    explicit DSIGTransformSMEV(const XSECEnv* environment);
    ~DSIGTransformSMEV() override;

    // Appends a new TXFMSMEV on the transform element's document; the chain owns it. Needs the element first
    // (createBlankTransform): without it, XSECException (transform error).
    void appendTransformer(TXFMChain* input) override;
    // A new ds:Transform (the environment's signature prefix, its document) with the SMEV Algorithm, placed nowhere:
    // the caller places it. The argument is not used.
    xercesc::DOMElement* createBlankTransform(xercesc::DOMDocument* document) override;
    // Nothing to read from the element.
    void load() override;
};

// The processing stage of the SMEV transform: its output is the SMEV canonical form (XSECCanonSMEV) of its input,
// comments never included. Its input is octets, parsed into a document of its own first, as hardened as every parser
// here: a byte stream as it comes, and a node set (a whole document, or an element's subtree, left unchanged) as its
// Canonical XML 1.0 without comments, as XMLDSig hands a node set to a transform that reads octets.
class TXFMSMEV : public TXFMBase {
public:
    explicit TXFMSMEV(xercesc::DOMDocument* document);
    ~TXFMSMEV() override;

    // Takes the input (the chain reaches it through this stage from then on, whatever fails). A byte stream that is
    // not well-formed is XmlException 31006; a node list, or an input of another node type, is XSECException (XPath
    // error).
    void setInput(TXFMBase* input) override;
    ioType getInputType() const override;
    ioType getOutputType() const override;
    nodeType getNodeType() const override;
    // Comments never reach the output.
    void activateComments() override;
    // The next canonical bytes; 0 at the end or without input. Canonicalisation errors surface here.
    unsigned int readBytes(XMLByte* const buffer, const unsigned int size) override;
    xercesc::DOMDocument* getDocument() const override;
    xercesc::DOMNode* getFragmentNode() const override;
    const XMLCh* getFragmentId() const override;
    // Whether the form is made of the bytes of the stage before, which were counted as they were read (CheckWork).
    bool madeOfBytes() const { return parsed_.is_initialized(); }

private:
    xercesc::DOMDocument* document_;
    // The document parsed from the input's octets; it outlives the canonicaliser that reads it.
    boost::optional<XmlDocument> parsed_;
    std::unique_ptr<XSECCanonSMEV> canonicalizer_;
};

}  // namespace korvo::plugin::xml
