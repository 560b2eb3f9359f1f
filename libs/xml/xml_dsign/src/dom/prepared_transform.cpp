/*
 * Feeds ready-made canonical bytes into the library's transformer chain. The library asks the
 * transform to append its stage, then pulls bytes from that stage until it returns 0. Transform
 * and stage refer to the same pieces without copying them, and the stage alone keeps the reading
 * position.
 */
#include "dom/prepared_transform.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/transformers/TXFMChain.hpp>

#include <algorithm>
#include <cstring>
#include <new>

namespace korvo::plugin::xml::internal {

DSIGTransformPrepared::DSIGTransformPrepared(const XSECEnv* environment, const XMLCh* algorithm,
                                             const CanonicalPieces* pieces)
    : DSIGTransform(environment), algorithm_(algorithm), pieces_(pieces) {}

DSIGTransformPrepared::~DSIGTransformPrepared() = default;

// Without pieces the chain stays as it was, so the output of the stage before it passes on
// unchanged.
void DSIGTransformPrepared::appendTransformer(TXFMChain* input) {
    if (pieces_ == nullptr) {
        return;
    }
    TXFMPreparedBytes* stage = nullptr;
    try {
        stage = new TXFMPreparedBytes(input->getLastTxfm()->getDocument(), *pieces_);
    } catch (const std::bad_alloc&) {
        // Turned into the library's own exception type, so that code handling XSECException sees a
        // failed allocation too.
        throw XSECException(XSECException::MemoryAllocationFail);
    }
    input->appendTxfm(stage);
}

xercesc::DOMElement* DSIGTransformPrepared::createBlankTransform(xercesc::DOMDocument*) {
    xercesc::DOMElement* element = createTransformNode();
    element->setAttributeNS(nullptr, DSIGConstants::s_unicodeStrAlgorithm, algorithm_.c_str());
    // The base class keeps its node here; the document passed in is not used.
    mp_txfmNode = element;
    return element;
}

// Nothing is read from the ds:Transform, since algorithm and pieces come with the constructor.
void DSIGTransformPrepared::load() {}

TXFMPreparedBytes::TXFMPreparedBytes(xercesc::DOMDocument* document, const CanonicalPieces& pieces)
    : TXFMBase(document), pieces_(pieces) {}

TXFMPreparedBytes::~TXFMPreparedBytes() = default;

void TXFMPreparedBytes::setInput(TXFMBase* newInput) {
    // Kept for the chain, which reaches the earlier stages through this one; its nodes are not read.
    input = newInput;
    keepComments = false;
}

TXFMBase::ioType TXFMPreparedBytes::getInputType() const {
    return TXFMBase::DOM_NODES;
}

TXFMBase::ioType TXFMPreparedBytes::getOutputType() const {
    return TXFMBase::BYTE_STREAM;
}

TXFMBase::nodeType TXFMPreparedBytes::getNodeType() const {
    return TXFMBase::DOM_NODE_NONE;
}

// Fills the buffer across piece borders and resumes where the last call stopped. With pieces "abc"
// and "de" and room for 4, the calls return 4 ("abcd"), 1 ("e"), then 0. The position never goes
// back, so a stage yields its bytes once.
unsigned int TXFMPreparedBytes::readBytes(XMLByte* const toFill, const unsigned int maxToFill) {
    unsigned int filled = 0;
    while (filled < maxToFill && piece_ < pieces_.size()) {
        const std::string_view piece = pieces_[piece_];
        const std::size_t count = std::min<std::size_t>(maxToFill - filled, piece.size() - offset_);
        std::memcpy(toFill + filled, piece.data() + offset_, count);
        filled += static_cast<unsigned int>(count);
        offset_ += count;
        // Also true at once for an empty piece, which is stepped over instead of holding the loop.
        if (offset_ == piece.size()) {
            ++piece_;
            offset_ = 0;
        }
    }
    return filled;
}

xercesc::DOMDocument* TXFMPreparedBytes::getDocument() const {
    return nullptr;
}

xercesc::DOMNode* TXFMPreparedBytes::getFragmentNode() const {
    return nullptr;
}

const XMLCh* TXFMPreparedBytes::getFragmentId() const {
    return nullptr;
}

}  // namespace korvo::plugin::xml::internal
