#pragma once

#include <xsec/transformers/TXFMBase.hpp>

namespace korvo::plugin::xml::internal {

// A stage of our own on a library chain that reads the bytes of the stage before it and gives bytes: what the library
// asks of every such stage but setInput and readBytes.
class ByteStage : public TXFMBase {
public:
    explicit ByteStage(xercesc::DOMDocument* document) : TXFMBase(document) {}

    ioType getInputType() const override { return TXFMBase::BYTE_STREAM; }
    ioType getOutputType() const override { return TXFMBase::BYTE_STREAM; }
    nodeType getNodeType() const override { return TXFMBase::DOM_NODE_NONE; }
};

}  // namespace korvo::plugin::xml::internal
