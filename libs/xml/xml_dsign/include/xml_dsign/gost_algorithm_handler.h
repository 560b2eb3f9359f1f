#pragma once

#include <boost/utility/string_view.hpp>
#include <xsec/framework/XSECAlgorithmHandler.hpp>

#include <string>

namespace korvo::plugin::xml {

// The signature library's handler of one GOST hash algorithm, for its digest and its signature URIs alike (the URI
// is never consulted). It does no cryptography itself: every digest, signature and verification goes to a hash
// object of a crypto provider through a TXFM stage. Signing and verifying take the provider from the key they are
// given (PrivateKey, PublicKey); digests without a key take that of the thread's ProviderScope. The handler holds no
// provider, so one registration per process serves every provider on every thread.
//
// The chain a signature value is made or checked over is SignedInfo's: where its output is the library's canonical form
// of SignedInfo, ours is hashed in its place, with the parameters of SignedInfo's CanonicalizationMethod
// (internal::SignedInfoStage); any other output as it is.
//
// Signature values travel byte-reversed against the provider's order: the provider's bytes are reversed before
// they are Base64-encoded into XML, and the bytes of XML are reversed before the provider verifies them. Digest
// values keep the provider's order.
class AlgorithmHandler : public XSECAlgorithmHandler {
public:
    explicit AlgorithmHandler(boost::string_view hashOid);
    ~AlgorithmHandler() override;

    // No encryption: nothing done, 0 or false.
    bool encryptToSafeBuffer(TXFMChain* plainText, XENCEncryptionMethod* encryptionMethod, const XSECCryptoKey* key,
                             xercesc::DOMDocument* document, safeBuffer& result) const override;
    unsigned int decryptToSafeBuffer(TXFMChain* cipherText, XENCEncryptionMethod* encryptionMethod,
                                     const XSECCryptoKey* key, xercesc::DOMDocument* document,
                                     safeBuffer& result) const override;
    bool appendDecryptCipherTXFM(TXFMChain* cipherText, XENCEncryptionMethod* encryptionMethod,
                                 const XSECCryptoKey* key, xercesc::DOMDocument* document) const override;

    // Hashes the chain's output with the PrivateKey's provider and certificate, signs, and puts the Base64 of the
    // reversed signature into the result; its length. Another key is CryptoException 30001.
    unsigned int signToSafeBuffer(TXFMChain* input, const XMLCh* uri, const XSECCryptoKey* key,
                                  unsigned int outputLength, safeBuffer& result) const override;
    // Hashes the chain's output with the PublicKey's provider and certificate and verifies the reversed bytes of the
    // Base64 value (white space in it allowed). Another key is CryptoException 30002.
    bool verifyBase64Signature(TXFMChain* input, const XMLCh* uri, const char* signature, unsigned int outputLength,
                               const XSECCryptoKey* key) const override;
    // Append a hash stage without certificate: the key's provider when it is a GOST key, else the scope's.
    bool appendSignatureHashTxfm(TXFMChain* input, const XMLCh* uri, const XSECCryptoKey* key) const override;
    bool appendHashTxfm(TXFMChain* input, const XMLCh* uri) const override;

    XSECCryptoKey* createKeyForURI(const XMLCh* uri, const unsigned char* keyBuffer,
                                   unsigned int keyLength) const override;
    // A handler of the same hash algorithm; the library keeps such copies in its registry.
    XSECAlgorithmHandler* clone() const override;

    const std::string& hashOid() const { return hashOid_; }

private:
    std::string hashOid_;
};

// GOST R 34.11-94, "1.2.643.2.2.9".
class Gost94AlgorithmHandler : public AlgorithmHandler {
public:
    Gost94AlgorithmHandler();
    ~Gost94AlgorithmHandler() override;
};

// GOST R 34.11-2012 with 256 bits, "1.2.643.7.1.1.2.2".
class Gost2012Hash256AlgorithmHandler : public AlgorithmHandler {
public:
    Gost2012Hash256AlgorithmHandler();
    ~Gost2012Hash256AlgorithmHandler() override;
};

// GOST R 34.11-2012 with 512 bits, "1.2.643.7.1.1.2.3".
class Gost2012Hash512AlgorithmHandler : public AlgorithmHandler {
public:
    Gost2012Hash512AlgorithmHandler();
    ~Gost2012Hash512AlgorithmHandler() override;
};

}  // namespace korvo::plugin::xml
