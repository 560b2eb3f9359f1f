/*
 * Computes and checks GOST signature values and digests by appending stages to the transform
 * chains the library hands in. For a signature value the SignedInfo stage goes first and a hash
 * stage behind it, and that stage's hash then signs or verifies. The key supplies the hash for
 * signing and verifying, while Reference digests use the provider of the current ProviderScope,
 * which therefore has to be set before they are computed. The encryption and key creation hooks
 * decline.
 */
#include "xml_dsign/gost_algorithm_handler.h"

#include "xml_dsign/gost_keys.h"
#include "xml_dsign/hash_transform.h"
#include "xml_dsign/provider_scope.h"

#include "canonical/signed_info_stage.h"
#include "xsec/xsec_support.h"

#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/base64.h"

#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/utils/XSECSafeBuffer.hpp>

#include <algorithm>
#include <sstream>
#include <utility>

namespace korvo::plugin::xml {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

template <class Key>
const Key& keyOf(const XSECCryptoKey* key, CryptoErrors missing) {
    // The cast gives null for a null key and for a key of another class alike, so both end in the
    // error the caller chose.
    const auto* ours = dynamic_cast<const Key*>(key);
    if (ours == nullptr) {
        KORVO_THROW(CryptoException(missing));
    }
    return *ours;
}

// Appends a hash stage over the chain's output and hands it back; the chain owns it.
TXFM& appendStage(TXFMChain& chain, boost::shared_ptr<crypto::IHash> hash) {
    // The chain must already hold a stage, because the new one takes over the document of the
    // last.
    auto* stage = new TXFM(chain.getLastTxfm()->getDocument(), std::move(hash));
    chain.appendTxfm(stage);
    return *stage;
}

// A stage that hashes only, without a certificate.
TXFM& appendStage(TXFMChain& chain, const boost::shared_ptr<crypto::IProvider>& provider, const std::string& hashOid) {
    return appendStage(chain, internal::providerHash(provider, {}, hashOid));
}

// The chain of a signature value is SignedInfo's: canonicalised with its method's parameters first, which the
// library's stage does not take. (Its reading fails, never its making, so that the chain always owns it.)
TXFMChain& signedInfo(TXFMChain* input) {
    // Returning the same chain lets callers nest this in appendStage: the argument is complete
    // before the hash stage is appended, so the hash always sits behind the canonical form.
    input->appendTxfm(new internal::SignedInfoStage(input->getLastTxfm()->getDocument()));
    return *input;
}

}  // namespace

AlgorithmHandler::AlgorithmHandler(boost::string_view hashOid) : hashOid_(hashOid) {}

AlgorithmHandler::~AlgorithmHandler() = default;

bool AlgorithmHandler::encryptToSafeBuffer(TXFMChain*, XENCEncryptionMethod*, const XSECCryptoKey*,
                                           xercesc::DOMDocument*, safeBuffer&) const {
    return false;
}

unsigned int AlgorithmHandler::decryptToSafeBuffer(TXFMChain*, XENCEncryptionMethod*, const XSECCryptoKey*,
                                                   xercesc::DOMDocument*, safeBuffer&) const {
    return 0;
}

bool AlgorithmHandler::appendDecryptCipherTXFM(TXFMChain*, XENCEncryptionMethod*, const XSECCryptoKey*,
                                               xercesc::DOMDocument*) const {
    return false;
}

unsigned int AlgorithmHandler::signToSafeBuffer(TXFMChain* input, const XMLCh*, const XSECCryptoKey* key, unsigned int,
                                                safeBuffer& result) const {
    // Checked before the chain is touched, so a wrong key throws and leaves it as it was.
    const auto& signer = keyOf<PrivateKey>(key, CryptoErrors::PrivateKeyNotFound);
    TXFM& stage = appendStage(signedInfo(input), signer.hash(hashOid_));
    std::string signature = stage.hash()->sign();
    // The signature travels in the reverse of the byte order the hash works with: 01 02 03 is
    // written as 03 02 01, "AwIB" in base64. verifyBase64Signature turns it back, so the two must
    // change together.
    std::reverse(signature.begin(), signature.end());
    const std::string text = base64::encode(signature);
    result.sbStrcpyIn(text.c_str());
    // The length of the base64 text, without the terminating zero that the copy adds.
    return static_cast<unsigned int>(text.size());
}

bool AlgorithmHandler::verifyBase64Signature(TXFMChain* input, const XMLCh*, const char* signature, unsigned int,
                                             const XSECCryptoKey* key) const {
    const auto& verifier = keyOf<PublicKey>(key, CryptoErrors::PublicKeyNotFound);
    TXFM& stage = appendStage(signedInfo(input), verifier.hash(hashOid_));
    // A null signature is decoded as empty text. The length argument is ignored, so the text must
    // end in a zero.
    std::string bytes = internal::base64Binary(signature != nullptr ? signature : "");
    std::reverse(bytes.begin(), bytes.end());
    // A mismatch is reported through the result, whereas a key that is not a PublicKey throws
    // above.
    return stage.hash()->verify(bytes);
}

bool AlgorithmHandler::appendSignatureHashTxfm(TXFMChain* input, const XMLCh*, const XSECCryptoKey* key) const {
    // Unlike signing and verifying, this accepts a foreign or null key and falls back to the
    // provider in scope.
    const auto* gostKey = dynamic_cast<const GostKey*>(key);
    appendStage(signedInfo(input), gostKey != nullptr ? gostKey->provider() : ProviderScope::current(), hashOid_);
    return true;
}

bool AlgorithmHandler::appendHashTxfm(TXFMChain* input, const XMLCh*) const {
    // No SignedInfo stage here: this chain carries the content to be digested as its own
    // transforms left it.
    appendStage(*input, ProviderScope::current(), hashOid_);
    return true;
}

XSECCryptoKey* AlgorithmHandler::createKeyForURI(const XMLCh*, const unsigned char*, unsigned int) const {
    return nullptr;
}

XSECAlgorithmHandler* AlgorithmHandler::clone() const {
    // Builds a plain AlgorithmHandler even for the subclasses below; their constructors differ
    // only in the OID, which is carried over.
    return new AlgorithmHandler(hashOid_);
}

// The OID alone selects the algorithm. The methods above ignore the URI they are given, so each
// handler has to be registered under the URI that matches its OID.
Gost94AlgorithmHandler::Gost94AlgorithmHandler() : AlgorithmHandler(oid::cpGostR3411) {}

Gost94AlgorithmHandler::~Gost94AlgorithmHandler() = default;

Gost2012Hash256AlgorithmHandler::Gost2012Hash256AlgorithmHandler() : AlgorithmHandler(oid::cpGostR3411_12_256) {}

Gost2012Hash256AlgorithmHandler::~Gost2012Hash256AlgorithmHandler() = default;

Gost2012Hash512AlgorithmHandler::Gost2012Hash512AlgorithmHandler() : AlgorithmHandler(oid::cpGostR3411_12_512) {}

Gost2012Hash512AlgorithmHandler::~Gost2012Hash512AlgorithmHandler() = default;

}  // namespace korvo::plugin::xml
