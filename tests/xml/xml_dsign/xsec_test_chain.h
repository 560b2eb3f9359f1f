#pragma once

#include <xsec/transformers/TXFMBase.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/transformers/TXFMSB.hpp>
#include <xsec/utils/XSECSafeBuffer.hpp>

#include <functional>
#include <memory>
#include <string>

namespace korvo::plugin::xml_test {

// A transform chain whose output is the given bytes.
inline std::unique_ptr<TXFMChain> chainOf(const std::string& bytes) {
    safeBuffer buffer;
    buffer.sbMemcpyIn(bytes.data(), bytes.size());
    auto* source = new TXFMSB(nullptr);
    source->setInput(buffer, static_cast<unsigned int>(bytes.size()));
    return std::make_unique<TXFMChain>(source);
}

// Every byte of the chain's last stage, read `piece` bytes at a time.
inline std::string output(TXFMChain& chain, unsigned int piece = 4096) {
    std::string bytes(piece, '\0');
    std::string result;
    while (const unsigned int count = chain.getLastTxfm()->readBytes(reinterpret_cast<XMLByte*>(bytes.data()), piece)) {
        result.append(bytes.data(), count);
    }
    return result;
}

// A byte-stream stage of `size` bytes that `next` produces `piece` at a time (it fills the buffer it is given with
// as many bytes as asked); `next` may throw, as a failing stage does.
class GeneratedStage : public TXFMBase {
public:
    using Next = std::function<void(XMLByte* buffer, unsigned int count, unsigned long long offset)>;

    GeneratedStage(unsigned long long size, unsigned int piece, Next next)
        : TXFMBase(nullptr), size_(size), piece_(piece), next_(std::move(next)) {}

    void setInput(TXFMBase*) override {}
    ioType getInputType() const override { return TXFMBase::BYTE_STREAM; }
    ioType getOutputType() const override { return TXFMBase::BYTE_STREAM; }
    nodeType getNodeType() const override { return TXFMBase::DOM_NODE_NONE; }
    unsigned int readBytes(XMLByte* const buffer, const unsigned int size) override {
        const unsigned long long left = size_ - offset_;
        const auto count = static_cast<unsigned int>(std::min<unsigned long long>({left, size, piece_}));
        next_(buffer, count, offset_);
        offset_ += count;
        return count;
    }

private:
    unsigned long long size_;
    unsigned long long offset_ = 0;
    unsigned int piece_;
    Next next_;
};

}  // namespace korvo::plugin::xml_test
