#include "xml_dsign/hash_transform.h"

#include "canonical/canonical_stage_reader.h"
#include "xsec/xsec_support.h"

#include "process/crypto_exception.h"
#include "process/exception.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <istream>
#include <streambuf>
#include <utility>

namespace korvo::plugin::xml {
namespace {

// The bytes of a transform stage as a stream, read in blocks. A UTF-8 byte-order mark at the very start is left
// out. An error of the stage ends the stream and is kept, so that it reaches the caller even through a hash
// implementation that takes a failed read for the end.
class StageBuffer : public std::streambuf {
public:
    explicit StageBuffer(TXFMBase& stage) : stage_(stage) {}

    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        std::size_t filled = 0;
        try {
            filled = fill();
        } catch (...) {
            failure_ = std::current_exception();
            throw;
        }
        if (filled == 0) {
            return traits_type::eof();
        }
        setg(block_, block_, block_ + filled);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::size_t read(std::size_t offset) { return stage_.read(block_ + offset, sizeof block_ - offset); }

    std::size_t fill() {
        if (started_) {
            return read(0);
        }
        started_ = true;
        // A stage may give fewer than three bytes at a time: enough for the test first.
        std::size_t filled = 0;
        while (filled < 3) {
            const std::size_t count = read(filled);
            if (count == 0) {
                break;
            }
            filled += count;
        }
        if (filled >= 3 && std::memcmp(block_, "\xEF\xBB\xBF", 3) == 0) {
            std::memmove(block_, block_ + 3, filled - 3);
            filled -= 3;
            if (filled == 0) {
                return read(0);
            }
        }
        return filled;
    }

    internal::CanonicalStageReader stage_;
    bool started_ = false;
    std::exception_ptr failure_;
    char block_[16 * 1024];
};

}  // namespace

boost::shared_ptr<crypto::IHash> internal::providerHash(const boost::shared_ptr<crypto::IProvider>& provider,
                                                        const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                        boost::string_view hashOid) {
    if (!provider) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::XmlCryptoProviderNotFound));
    }
    auto hash = provider->hash(certificate, hashOid);
    if (!hash) {
        internal::fail(crypto::exception::CryptoErrors::AlgorithmNotFound, std::string(hashOid), "TXFM");
    }
    return hash;
}

TXFM::TXFM(xercesc::DOMDocument* document, const boost::shared_ptr<crypto::IProvider>& provider,
           const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view hashOid)
    : TXFM(document, internal::providerHash(provider, certificate, hashOid)) {}

TXFM::TXFM(xercesc::DOMDocument* document, boost::shared_ptr<crypto::IHash> hash)
    : TXFMBase(document), hash_(std::move(hash)) {}

TXFM::~TXFM() = default;

void TXFM::setInput(TXFMBase* newInput) {
    // The chain reaches the earlier stages through this one from now on, even when hashing fails below.
    input = newInput;
    StageBuffer buffer(*input);
    std::istream stream(&buffer);
    stream.exceptions(std::ios::badbit);
    result_ = hash_->create(stream);
    buffer.rethrow();
    read_ = 0;
}

TXFMBase::ioType TXFM::getInputType() const {
    return TXFMBase::BYTE_STREAM;
}

TXFMBase::ioType TXFM::getOutputType() const {
    return TXFMBase::BYTE_STREAM;
}

TXFMBase::nodeType TXFM::getNodeType() const {
    return TXFMBase::DOM_NODE_NONE;
}

unsigned int TXFM::readBytes(XMLByte* const buffer, const unsigned int size) {
    const std::size_t count = std::min<std::size_t>(size, result_.size() - read_);
    std::memcpy(buffer, result_.data() + read_, count);
    read_ += count;
    return static_cast<unsigned int>(count);
}

xercesc::DOMDocument* TXFM::getDocument() const {
    return nullptr;
}

xercesc::DOMNode* TXFM::getFragmentNode() const {
    return nullptr;
}

const XMLCh* TXFM::getFragmentId() const {
    return nullptr;
}

}  // namespace korvo::plugin::xml
