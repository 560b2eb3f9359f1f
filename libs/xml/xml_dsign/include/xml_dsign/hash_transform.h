#pragma once

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_hash.h"
#include "crypto_core/i_provider.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <xsec/transformers/TXFMBase.hpp>

#include <string>

namespace korvo::plugin::xml {

// The last stage of a transform chain for the GOST handlers: hashes every byte the chain produces with a hash
// object of the provider, then offers the hash value as its output. The hash object stays here, so that the handler
// signs or verifies with the very object that hashed the data.
class TXFM : public TXFMBase {
public:
    // Gets the hash object at once (IProvider::hash with the certificate, which may be empty for hashing only);
    // its errors propagate and no stage is made. No provider is CryptoException 30034, a provider without that hash
    // 30008.
    TXFM(xercesc::DOMDocument* document, const boost::shared_ptr<crypto::IProvider>& provider,
         const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view hashOid);
    // Over a hash object already made.
    TXFM(xercesc::DOMDocument* document, boost::shared_ptr<crypto::IHash> hash);
    ~TXFM() override;

    // Takes the input and hashes all of it as a stream, in blocks, so memory stays flat whatever its size; a UTF-8
    // byte-order mark at its very start is not hashed. In place of the library's canonical forms our own are hashed,
    // of the same nodes (see CanonicalStageReader). Errors of the input and of the hash object propagate.
    void setInput(TXFMBase* input) override;
    ioType getInputType() const override;
    ioType getOutputType() const override;
    nodeType getNodeType() const override;
    // The next bytes of the hash value; 0 once all are read.
    unsigned int readBytes(XMLByte* const buffer, const unsigned int size) override;
    xercesc::DOMDocument* getDocument() const override;
    xercesc::DOMNode* getFragmentNode() const override;
    const XMLCh* getFragmentId() const override;

    const boost::shared_ptr<crypto::IHash>& hash() const { return hash_; }

private:
    boost::shared_ptr<crypto::IHash> hash_;
    std::string result_;
    std::size_t read_ = 0;
};

}  // namespace korvo::plugin::xml
