#pragma once

#include "algorithms.h"
#include "openssl_util.h"
#include "text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// What a signer contributes to a SignedData message, copied when the message is opened.
struct SignerSetup {
    Bytes issuer;  // the Name DER as given
    Bytes serial;  // INTEGER content octets, big-endian
    const HashInfo* hash = nullptr;
    std::string keyOid;
    std::size_t signatureSize = 0;
    std::vector<Bytes> attributes;  // the caller's signed attributes, each a whole Attribute DER
    std::vector<Bytes> certificates;
    Pkey key;
};

// Writes a CMS SignedData message with one signer as its content arrives: the part before the content, each
// content piece, and the part after it with the signature. With a declared content length the message is DER
// (every length is known beforehand, GOST signatures having a fixed size); without one the outer structures
// and the content have indefinite lengths, as OpenSSL's streaming CMS writes them. Memory stays flat whatever
// the content's size.
class SignedDataWriter {
public:
    SignedDataWriter(SignerSetup setup, bool detached, std::optional<std::uint64_t> contentLength);

    // Everything before the first content byte.
    Bytes header() const;
    // Hashes a content piece and appends to `out` what the message carries of it (nothing when detached).
    // CRYPT_E_MSG_ERROR when the content grows past its declared length.
    void content(const std::uint8_t* data, std::size_t length, Bytes& out);
    // Everything after the last content byte: the certificates and the signer with its signature.
    // CRYPT_E_MSG_ERROR when the content falls short of its declared length.
    Bytes trailer();

private:
    Bytes signerInfo(const Bytes& digest, const Bytes& signature) const;
    Bytes signedAttributes(const Bytes& digest) const;

    SignerSetup setup_;
    bool detached_;
    std::optional<std::uint64_t> contentLength_;
    Digest digest_;
    std::uint64_t written_ = 0;
    Bytes prefix_;  // the fixed elements of SignedData before the encapsulated content
    Bytes certificates_;
    std::size_t signerInfosSize_ = 0;
};

}  // namespace capi_standin
