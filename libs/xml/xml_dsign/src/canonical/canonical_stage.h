#pragma once

#include "canonical/byte_stage.h"
#include "canonical/canonical_stage_reader.h"

#include <xsec/dsig/DSIGAlgorithmHandlerDefault.hpp>

#include <optional>

namespace korvo::plugin::xml::internal {

// A stage that passes on the bytes of the stage before it as CanonicalStageReader reads them: our canonical form in
// place of the library's.
class CanonicalStage : public ByteStage {
public:
    explicit CanonicalStage(xercesc::DOMDocument* document) : ByteStage(document) {}

    void setInput(TXFMBase* newInput) override;
    unsigned int readBytes(XMLByte* const buffer, const unsigned int size) override;

private:
    std::optional<CanonicalStageReader> reader_;
};

// The library's own digests (SHA-1, SHA-2) of a Reference, over our canonical form: they read the library's
// canonicaliser straight from the chain, which formats every ancestor's attributes again at each element.
class LibraryDigestHandler : public DSIGAlgorithmHandlerDefault {
public:
    bool appendHashTxfm(TXFMChain* input, const XMLCh* uri) const override;
    XSECAlgorithmHandler* clone() const override { return new LibraryDigestHandler(*this); }
};

}  // namespace korvo::plugin::xml::internal
