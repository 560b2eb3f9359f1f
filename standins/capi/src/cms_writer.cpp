/*
 * Produces a signed message in three steps that have to run in order: header, content for each
 * piece, then trailer once. Without a declared length the containers are opened as indefinite and
 * closed by end-of-contents markers. With one, header must already state the size of parts written
 * last, so the constructor works out the signer's size in advance and trailer checks the real one
 * against it.
 */
#include "cms_writer.h"

#include "cms_oids.h"
#include "der.h"
#include "failure.h"

namespace capi_standin {
namespace {

const Bytes kEndOfContents = {0x00, 0x00};

Bytes oid(const char* text) {
    return derElement(0x06, oidContent(text));
}

// An AlgorithmIdentifier with NULL parameters, as OpenSSL writes GOST digest and signature algorithms in CMS.
Bytes algorithmWithNull(const std::string& text) {
    return derElement(0x30, concat({oid(text.c_str()), Bytes{0x05, 0x00}}));
}

// One-byte tags give equal sizes, so 0x30 also serves for the 0x31 set of signers. Content of 200
// bytes gets the header 30 81 C8, 203 bytes in total.
std::size_t elementSize(std::size_t contentLength) {
    return derHeader(0x30, contentLength).size() + contentLength;
}

}  // namespace

// setup.hash must not be null. digest_ reads it through setup_, which is declared earlier and
// therefore initialized first.
SignedDataWriter::SignedDataWriter(SignerSetup setup, bool detached, std::optional<std::uint64_t> contentLength)
    : setup_(std::move(setup)), detached_(detached), contentLength_(contentLength), digest_(*setup_.hash) {
    prefix_ = concat({Bytes{0x02, 0x01, 0x01}, derElement(0x31, algorithmWithNull(setup_.hash->oid))});
    if (!setup_.certificates.empty()) {
        certificates_ = derElement(0xA0, concat(setup_.certificates));
    }
    // The signer's size with placeholders of the digest's and the signature's fixed sizes.
    signerInfosSize_ = elementSize(signerInfo(Bytes(setup_.hash->size), Bytes(setup_.signatureSize)).size());
}

Bytes SignedDataWriter::header() const {
    const Bytes contentType = oid(kOidData);
    if (!contentLength_) {
        Bytes out = concat({Bytes{0x30, 0x80}, oid(kOidSignedData), Bytes{0xA0, 0x80, 0x30, 0x80}, prefix_,
                            Bytes{0x30, 0x80}, contentType});
        // Detached, the encapsulated sequence is closed at once. Otherwise it stays open with its
        // [0] and a constructed OCTET STRING, and the first three markers of trailer close them.
        const Bytes tail = detached_ ? kEndOfContents : Bytes{0xA0, 0x80, 0x24, 0x80};
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
    // Definite lengths from the inside out; the content's own bytes follow the header.
    const std::uint64_t length = *contentLength_;
    Bytes encapsulated;
    std::size_t encapsulatedSize = 0;
    if (detached_) {
        encapsulated = derElement(0x30, contentType);
        encapsulatedSize = encapsulated.size();
    } else {
        // For 1000 content bytes both of these headers take 4 bytes and the type 11, so inner is
        // 1019 and encapsulatedSize 1023. The size counts the content, while encapsulated holds
        // only the bytes in front of it.
        const Bytes octetsHeader = derHeader(0x04, length);
        const Bytes explicitHeader = derHeader(0xA0, octetsHeader.size() + length);
        const std::size_t inner = contentType.size() + explicitHeader.size() + octetsHeader.size() + length;
        encapsulated = concat({derHeader(0x30, inner), contentType, explicitHeader, octetsHeader});
        encapsulatedSize = derHeader(0x30, inner).size() + inner;
    }
    const std::size_t signedData = prefix_.size() + encapsulatedSize + certificates_.size() + signerInfosSize_;
    const Bytes signedDataHeader = derHeader(0x30, signedData);
    const Bytes explicitHeader = derHeader(0xA0, signedDataHeader.size() + signedData);
    const Bytes type = oid(kOidSignedData);
    const std::size_t contentInfo = type.size() + explicitHeader.size() + signedDataHeader.size() + signedData;
    return concat({derHeader(0x30, contentInfo), type, explicitHeader, signedDataHeader, prefix_, encapsulated});
}

void SignedDataWriter::content(const std::uint8_t* data, std::size_t length, Bytes& out) {
    if (length == 0) {
        return;
    }
    // written_ never exceeds the declared length, so the subtraction cannot wrap. With 10 declared
    // and 8 written, a piece of 3 is refused before it is hashed.
    if (contentLength_ && length > *contentLength_ - written_) {
        fail(CRYPT_E_MSG_ERROR, "more content than the declared length");
    }
    written_ += length;
    digest_.update(data, length);
    if (detached_) {
        return;
    }
    // Each piece becomes an OCTET STRING of its own, so the output depends on how the content is
    // split, but the digest does not.
    if (!contentLength_) {
        const Bytes piece = derHeader(0x04, length);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.insert(out.end(), data, data + length);
}

Bytes SignedDataWriter::trailer() {
    if (contentLength_ && written_ != *contentLength_) {
        fail(CRYPT_E_MSG_ERROR, "less content than the declared length");
    }
    const Bytes digest = digest_.finish();
    const Bytes attributes = signedAttributes(digest);
    const Bytes signature = signHash(setup_.key.get(), digestOf(*setup_.hash, attributes.data(), attributes.size()));
    const Bytes signers = derElement(0x31, signerInfo(digest, signature));
    // With a declared length, header has already put this size into the outer lengths, and another
    // size would make them wrong.
    if (signers.size() != signerInfosSize_) {
        fail(NTE_FAIL, "unexpected signature length");
    }
    if (contentLength_) {
        return concat({certificates_, signers});
    }
    Bytes out = detached_ ? Bytes() : concat({kEndOfContents, kEndOfContents, kEndOfContents});
    return concat({out, certificates_, signers, kEndOfContents, kEndOfContents, kEndOfContents});
}

// The DER SET of the signed attributes: the caller's, the content type and the content's digest, sorted.
Bytes SignedDataWriter::signedAttributes(const Bytes& digest) const {
    std::vector<Bytes> attributes = setup_.attributes;
    attributes.push_back(derElement(0x30, concat({oid(kOidContentType), derElement(0x31, oid(kOidData))})));
    attributes.push_back(
        derElement(0x30, concat({oid(kOidMessageDigest), derElement(0x31, derElement(0x04, digest))})));
    return derSetOf(std::move(attributes));
}

Bytes SignedDataWriter::signerInfo(const Bytes& digest, const Bytes& signature) const {
    // Rebuilding from the same digest gives the bytes that trailer signed. The constructor's
    // placeholder digest changes their values but not their size.
    Bytes attributes = signedAttributes(digest);
    attributes[0] = 0xA0;  // [0] IMPLICIT in SignerInfo; the signature covers the SET form
    const Bytes issuerAndSerial = derElement(0x30, concat({setup_.issuer, derElement(0x02, setup_.serial)}));
    return derElement(0x30, concat({Bytes{0x02, 0x01, 0x01}, issuerAndSerial, algorithmWithNull(setup_.hash->oid),
                                    attributes, algorithmWithNull(setup_.keyOid), derElement(0x04, signature)}));
}

}  // namespace capi_standin
