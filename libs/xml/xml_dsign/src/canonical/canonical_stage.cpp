/*
 * Slips a canonicalising stage into a Reference's chain just before the library's hash.
 */
#include "canonical/canonical_stage.h"

#include <xsec/transformers/TXFMChain.hpp>

namespace korvo::plugin::xml::internal {

void CanonicalStage::setInput(TXFMBase* newInput) {
    input = newInput;
    reader_.emplace(*input);
}

unsigned int CanonicalStage::readBytes(XMLByte* const buffer, const unsigned int size) {
    // Before setInput there is no reader, and 0 reads as the end.
    return reader_ ? static_cast<unsigned int>(reader_->read(reinterpret_cast<char*>(buffer), size)) : 0;
}

bool LibraryDigestHandler::appendHashTxfm(TXFMChain* input, const XMLCh* uri) const {
    // Goes first, so the hash appended next reads from it.
    input->appendTxfm(new CanonicalStage(input->getLastTxfm()->getDocument()));
    return DSIGAlgorithmHandlerDefault::appendHashTxfm(input, uri);
}

}  // namespace korvo::plugin::xml::internal
