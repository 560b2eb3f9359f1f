#pragma once

#include <xsec/dsig/DSIGTransform.hpp>
#include <xsec/transformers/TXFMBase.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Transforms that hand the digest canonical bytes prepared in advance, for a document read as a stream: the DOM the
// signature is built or checked in stands in for the document (its document element, or the element signed, alone), and
// the canonical form the Reference digests was made as the document was read. The library's own enveloped-signature
// transform would build a node list of the whole document and canonicalise it again; these stages hand the prepared
// bytes to the digest instead.
namespace korvo::plugin::xml::internal {

// Canonical bytes in order: those of the whole document without the signature, or of the element signed.
using CanonicalPieces = std::vector<std::string_view>;

// A transform of a Reference over a document read as a stream: it writes the ds:Transform of its algorithm and, given
// pieces, appends a stage that hands them on in place of what the library's own transform would compute from the
// stand-in; given none it appends nothing, for a transform whose result the stages before it already give (exclusive
// canonicalisation after the enveloped-signature transform here). The pieces must outlive the signature's work.
class DSIGTransformPrepared : public DSIGTransform {
public:
    DSIGTransformPrepared(const XSECEnv* environment, const XMLCh* algorithm, const CanonicalPieces* pieces);
    ~DSIGTransformPrepared() override;

    void appendTransformer(TXFMChain* input) override;
    xercesc::DOMElement* createBlankTransform(xercesc::DOMDocument* parentDocument) override;
    void load() override;

private:
    std::u16string algorithm_;
    const CanonicalPieces* pieces_;
};

// The stage: a byte stream of the pieces, whatever its input was.
class TXFMPreparedBytes : public TXFMBase {
public:
    TXFMPreparedBytes(xercesc::DOMDocument* document, const CanonicalPieces& pieces);
    ~TXFMPreparedBytes() override;

    void setInput(TXFMBase* newInput) override;
    ioType getInputType() const override;
    ioType getOutputType() const override;
    nodeType getNodeType() const override;
    unsigned int readBytes(XMLByte* const toFill, const unsigned int maxToFill) override;
    xercesc::DOMDocument* getDocument() const override;
    xercesc::DOMNode* getFragmentNode() const override;
    const XMLCh* getFragmentId() const override;

private:
    const CanonicalPieces& pieces_;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0;
};

}  // namespace korvo::plugin::xml::internal
