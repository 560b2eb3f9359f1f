#pragma once

#include "text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// Receives the encapsulated content of a message as the reader passes it.
class ContentEvents {
public:
    virtual ~ContentEvents() = default;
    virtual void contentStarted() = 0;
    virtual void contentBytes(const std::uint8_t* data, std::size_t length) = 0;
    virtual void contentEnded() = 0;
};

// Reads a CMS SignedData message (BER or DER) from pieces of any size as they arrive. The encapsulated content
// passes straight through to the events, so memory stays flat whatever its size; the small parts around it
// (digest algorithms, certificates, signers) are kept whole. Outer structures and the content may have
// indefinite lengths; kept parts may too at their top. Malformed bytes throw CRYPT_E_ASN1_BADTAG, a message of
// another type CRYPT_E_INVALID_MSG_TYPE.
class SignedDataReader {
public:
    void feed(const std::uint8_t* data, std::size_t length, ContentEvents& events);
    // The message is complete; CRYPT_E_ASN1_BADTAG when bytes are missing.
    void finish() const;

    bool carriesContent() const { return carriesContent_; }
    const std::vector<std::string>& digestAlgorithms() const { return digestAlgorithms_; }
    const std::vector<Bytes>& certificates() const { return certificates_; }
    const std::vector<Bytes>& signerInfos() const { return signerInfos_; }

private:
    enum class Role { ContentInfo, Explicit, SignedData, Encapsulated, Content, ContentOctets, Kept };
    enum class Part { None, ContentType, Version, DigestAlgorithms, ContentTypeInside, Certificates, Crls, Signers };
    struct Frame {
        Role role;
        bool indefinite;
        std::uint64_t remaining;  // of a definite frame
        std::size_t children = 0;
    };
    struct Header {
        std::uint8_t tag;
        bool indefinite;
        std::uint64_t length;
    };

    bool parseHeader(Header& header) const;
    void onHeader(const Header& header, ContentEvents& events);
    void startChild(const Header& header, ContentEvents& events);
    void keep(Part part, const Header& header);
    void consume(std::uint64_t count);
    void closeFinished(ContentEvents& events);
    void close(ContentEvents& events);
    void kept();

    std::vector<Frame> frames_;
    Bytes header_;
    std::uint64_t bulk_ = 0;  // bytes left of a primitive element being kept or streamed
    bool bulkIsContent_ = false;
    Part keeping_ = Part::None;
    std::size_t keptDepth_ = 0;  // the frame depth at which the kept element started
    Bytes keptBytes_;
    bool done_ = false;
    bool carriesContent_ = false;
    int signedDataStage_ = 0;
    std::vector<std::string> digestAlgorithms_;
    std::vector<Bytes> certificates_;
    std::vector<Bytes> signerInfos_;
};

// The fields of a SignerInfo that reading and checking a signature need.
struct SignerInfoParts {
    bool byIssuerAndSerial = false;  // else named by a key identifier
    Bytes issuer;                    // the Name DER
    Bytes serial;                    // INTEGER content octets, big-endian
    std::string hashOid;
    Bytes hashParameters;  // their DER; empty when absent
    bool hasSignedAttributes = false;
    Bytes signedAttributes;  // the DER SET that the signature covers
    Bytes signature;
};

// CRYPT_E_ASN1_BADTAG when the SignerInfo is malformed.
SignerInfoParts parseSignerInfo(const Bytes& signerInfo);
// The content of the first value of the signed attribute with that OID; nullopt when there is none.
std::optional<Bytes> signedAttributeValue(const SignerInfoParts& signer, const std::string& oid);

// The elements inside one element whose own length may be indefinite; the elements must have definite lengths.
std::vector<Bytes> childrenOf(const Bytes& element);

}  // namespace capi_standin
