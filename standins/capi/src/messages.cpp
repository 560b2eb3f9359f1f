/*
 * Encodes and decodes signed CMS messages piece by piece behind one object interface. The base
 * class cuts each update into slices, runs the subclass's step under the mutex and passes the
 * bytes it produced to the stream callback after releasing it. Encoding drives a writer through
 * header, content and trailer; decoding feeds a reader that calls back as content starts, arrives
 * and ends, so hashes are computed on the way. Parameters are answered only once the message is
 * complete, and verification also needs the content complete. A failed step or a refused output
 * ends the object's use for further updates.
 */
#include "messages.h"

#include "cms_oids.h"
#include "der.h"
#include "failure.h"
#include "openssl_util.h"

#include <algorithm>

namespace capi_standin {
namespace {

// Updates are processed in slices of this size, so that neither the callback's pieces nor anything else held
// for one slice grows with the caller's update size.
constexpr std::size_t kSlice = 64 * 1024;
// An attached content is also kept for CMSG_CONTENT_PARAM up to this size; larger ones only stream.
constexpr std::size_t kKeptContent = 1024 * 1024;

void deliverDword(DWORD value, void* out, DWORD* size) {
    deliver(&value, sizeof value, out, size);
}

// Serial numbers compare as unsigned integers: big-endian content octets without leading zero octets against
// little-endian bytes without zero octets at their top.
Bytes blobBytes(const CRYPTOAPI_BLOB& blob) {
    // A null pointer is accepted only with length zero, where it yields empty bytes.
    if (blob.length > 0 && blob.data == nullptr) {
        fail(E_INVALIDARG, "blob without bytes");
    }
    return Bytes(blob.data, blob.data + blob.length);
}

// Serial numbers compare as unsigned integers: big-endian content octets without leading zero octets against
// little-endian bytes without zero octets at their top.
bool sameSerial(const Bytes& bigEndian, const CRYPT_INTEGER_BLOB& littleEndian) {
    // Both sides are reduced to big-endian bytes without leading zeros: 00 8F 01 from the message
    // and 01 8F 00 from the caller both become 8F 01. A serial number of zero becomes empty on
    // either side and still matches.
    const Bytes left(std::find_if(bigEndian.begin(), bigEndian.end(), [](std::uint8_t b) { return b != 0; }),
                     bigEndian.end());
    Bytes right = blobBytes(littleEndian);
    while (!right.empty() && right.back() == 0) {
        right.pop_back();
    }
    std::reverse(right.begin(), right.end());
    return left == right;
}

// The key of a certificate's SubjectPublicKeyInfo, re-encoded as CryptImportPublicKeyInfo does.
Pkey certificateKey(const CERT_PUBLIC_KEY_INFO& info) {
    // A bit string can leave at most 7 bits unused in its last octet; the check also keeps the
    // cast to one byte below from losing anything.
    if (info.algorithm.oid == nullptr || info.publicKey.unusedBits > 7) {
        fail(E_INVALIDARG, "malformed public key");
    }
    PublicKeyInfo parts;
    parts.oid = info.algorithm.oid;
    parts.parameters = blobBytes(info.algorithm.parameters);
    // The key is a bit blob with a different layout, so its length and pointer are wrapped again
    // to pass through the same null check.
    parts.key = blobBytes(CRYPTOAPI_BLOB{info.publicKey.length, info.publicKey.data});
    parts.unusedBits = static_cast<std::uint8_t>(info.publicKey.unusedBits);
    Pkey key = decodePublicKeyInfo(encodePublicKeyInfo(parts));
    if (!key) {
        fail(NTE_BAD_PUBLIC_KEY, "undecodable public key");
    }
    return key;
}

}  // namespace

MessageObject::MessageObject(const CMSG_STREAM_INFO* stream) {
    if (stream != nullptr) {
        if (stream->output == nullptr) {
            fail(E_INVALIDARG, "a stream description without its callback");
        }
        // The structure is copied, so the caller's own may go away, but whatever its argument
        // points to must last as long as updates are made.
        stream_ = *stream;
    }
}

void MessageObject::update(const std::uint8_t* data, std::size_t length, bool final) {
    if (data == nullptr && length > 0) {
        fail(E_INVALIDARG, "no data");
    }
    std::size_t offset = 0;
    // The loop runs at least once, so an empty final update still reaches step. An update of
    // 150000 bytes makes slices of 65536, 65536 and 18928, and only the third can count as the
    // last.
    do {
        const std::size_t count = std::min(kSlice, length - offset);
        const bool last = final && offset + count == length;
        Output output;
        {
            // The lock covers one step and is released before the callback runs, so the callback
            // may query the message without deadlock. Updates from several threads need an order
            // imposed by the caller, or their output could interleave.
            std::lock_guard<std::mutex> lock(mutex_);
            if (dead_) {
                fail(CRYPT_E_MSG_ERROR, "the message failed earlier");
            }
            // Standing outside the try block, this refuses an update too many without marking the
            // message as failed.
            checkOpen();
            try {
                step(data == nullptr ? nullptr : data + offset, count, last, output);
            } catch (...) {
                // A step that threw may have consumed part of its slice, so the state can't be
                // resumed and later updates are refused.
                dead_ = true;
                throw;
            }
        }
        if (stream_ && (!output.bytes.empty() || output.final)) {
            // A valid pointer even for the empty last piece of an empty content.
            BYTE none = 0;
            BYTE* bytes = output.bytes.empty() ? &none : output.bytes.data();
            if (!stream_->output(stream_->argument, bytes, static_cast<DWORD>(output.bytes.size()),
                                 output.final ? 1 : 0)) {
                // The step has already advanced past bytes the receiver didn't take, so going on
                // would leave a gap in its output.
                std::lock_guard<std::mutex> lock(mutex_);
                dead_ = true;
                fail(ERROR_WRITE_FAULT, "the output callback refused the bytes");
            }
        }
        offset += count;
    } while (offset < length);
}

// The certificates are copied before the body moves the setup into the writer; they answer the
// later queries. The shared pointer keeps the provider context alive as long as the message.
EncodedMessage::EncodedMessage(std::shared_ptr<ProviderContext> context, SignerSetup setup, bool detached,
                               const CMSG_STREAM_INFO* stream)
    : MessageObject(stream), context_(std::move(context)), certificates_(setup.certificates) {
    std::optional<std::uint64_t> length;
    if (stream == nullptr) {
        fail(ERROR_NOT_SUPPORTED, "messages are encoded through a stream description");
    }
    if (stream->contentLength != CMSG_INDEFINITE_LENGTH) {
        length = stream->contentLength;
    }
    writer_ = std::make_unique<SignedDataWriter>(std::move(setup), detached, length);
}

void EncodedMessage::checkOpen() {
    if (final_) {
        fail(CRYPT_E_MSG_ERROR, "the message is complete");
    }
}

void EncodedMessage::step(const std::uint8_t* data, std::size_t length, bool final, Output& output) {
    // The header goes out with the first slice, so even a single empty final update gives a whole
    // message of header and trailer.
    if (!started_) {
        output.bytes = writer_->header();
        started_ = true;
    }
    writer_->content(data, length, output.bytes);
    if (final) {
        const Bytes trailer = writer_->trailer();
        output.bytes.insert(output.bytes.end(), trailer.begin(), trailer.end());
        output.final = true;
        final_ = true;
    }
}

void EncodedMessage::param(DWORD param, DWORD /*index*/, void* out, DWORD* size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!final_) {
        fail(CRYPT_E_STREAM_MSG_NOT_READY, "the message is not complete");
    }
    switch (param) {
        case CMSG_TYPE_PARAM:
            return deliverDword(CMSG_SIGNED, out, size);
        case CMSG_CERT_COUNT_PARAM:
            return deliverDword(static_cast<DWORD>(certificates_.size()), out, size);
        default:
            fail(ERROR_NOT_SUPPORTED, "message parameter");
    }
}

void EncodedMessage::control(DWORD /*control*/, const void* /*parameter*/) {
    fail(CRYPT_E_CONTROL_TYPE, "a message being encoded takes no controls");
}

std::vector<Bytes> EncodedMessage::certificates() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!final_) {
        fail(CRYPT_E_STREAM_MSG_NOT_READY, "the message is not complete");
    }
    return certificates_;
}

DecodedMessage::DecodedMessage(bool detached, const CMSG_STREAM_INFO* stream)
    : MessageObject(stream), detached_(detached) {}

void DecodedMessage::checkOpen() {
    // A detached message takes two final updates, one ending the message and one ending its
    // content, so only both flags together close the object.
    if (messageFinal_ && contentFinal_) {
        fail(CRYPT_E_MSG_ERROR, "the message and its content are complete");
    }
}

void DecodedMessage::step(const std::uint8_t* data, std::size_t length, bool final, Output& output) {
    // Points to a local variable of update and is valid only during this step, in which the
    // reader's callbacks write through it.
    output_ = &output;
    // From here on updates carry the detached content. Nothing is put into the output, so the
    // stream callback isn't called in this phase.
    if (messageFinal_) {
        // Detached content: hashed as it arrives, never kept.
        for (auto& [oid, digest] : digests_) {
            digest->update(data, length);
        }
        if (final) {
            finishDigests();
            contentFinal_ = true;
        }
        return;
    }
    reader_.feed(data, length, *this);
    if (!final) {
        return;
    }
    reader_.finish();
    for (const Bytes& signer : reader_.signerInfos()) {
        // Parsing comes before messageFinal_ is set, so a malformed signer leaves the message
        // failed and its parameters unavailable.
        signers_.push_back(parseSignerInfo(signer));
    }
    messageFinal_ = true;
    if (!reader_.carriesContent()) {
        // The digest algorithms are known from the message by now, so hashing can start before the
        // separate content arrives.
        startDigests();
        if (!detached_) {
            // A message without content and no content to follow: the content is empty.
            contentEnded();
        }
    }
}

void DecodedMessage::contentStarted() {
    startDigests();
}

void DecodedMessage::contentBytes(const std::uint8_t* data, std::size_t length) {
    for (auto& [oid, digest] : digests_) {
        digest->update(data, length);
    }
    if (stream_) {
        output_->bytes.insert(output_->bytes.end(), data, data + length);
    }
    // Exactly 1048576 bytes are still kept. One more drops the whole copy for good, since the
    // cleared flag stops later, smaller pieces from starting a partial one.
    if (contentKept_ && content_.size() + length <= kKeptContent) {
        content_.insert(content_.end(), data, data + length);
    } else {
        contentKept_ = false;
        content_.clear();
    }
}

void DecodedMessage::contentEnded() {
    finishDigests();
    contentFinal_ = true;
    output_->final = true;
}

void DecodedMessage::startDigests() {
    for (const std::string& oid : reader_.digestAlgorithms()) {
        const HashInfo* info = hashInfoByOid(oid);
        const bool known = std::any_of(digests_.begin(), digests_.end(), [&](const auto& d) { return d.first == oid; });
        // Unknown algorithms are skipped rather than refused, and repeated ones are hashed once. A
        // signer that uses an unknown one fails later, in verify.
        if (info != nullptr && !known) {
            digests_.emplace_back(oid, std::make_unique<Digest>(*info));
        }
    }
}

void DecodedMessage::finishDigests() {
    for (auto& [oid, digest] : digests_) {
        values_[oid] = digest->finish();
    }
    // Finished digests can't take more data; only their values are kept, by OID, for verify.
    digests_.clear();
}

void DecodedMessage::requireMessage() const {
    if (!messageFinal_) {
        fail(CRYPT_E_STREAM_MSG_NOT_READY, "the message is not complete");
    }
}

const SignerInfoParts& DecodedMessage::signer(DWORD index) const {
    if (index >= signers_.size()) {
        fail(CRYPT_E_INVALID_INDEX, "no such signer");
    }
    return signers_[index];
}

void DecodedMessage::param(DWORD param, DWORD index, void* out, DWORD* size) {
    std::lock_guard<std::mutex> lock(mutex_);
    requireMessage();
    switch (param) {
        case CMSG_TYPE_PARAM:
            return deliverDword(CMSG_SIGNED, out, size);
        case CMSG_CONTENT_PARAM:
            // The message can be complete while its detached content is still arriving, hence the
            // second flag.
            if (!contentKept_ || !contentFinal_) {
                fail(ERROR_NOT_SUPPORTED, "a large content only streams");
            }
            return deliver(content_, out, size);
        case CMSG_SIGNER_COUNT_PARAM:
            return deliverDword(static_cast<DWORD>(signers_.size()), out, size);
        case CMSG_SIGNER_CERT_INFO_PARAM: {
            const SignerInfoParts& parts = signer(index);
            if (!parts.byIssuerAndSerial) {
                fail(CRYPT_E_SIGNER_NOT_FOUND, "the signer is named by a key identifier");
            }
            FlatBuilder flat(sizeof(CERT_INFO));
            // The message holds the serial number big-endian and CERT_INFO wants it little-endian,
            // so the bytes are reversed.
            flat.blob(offsetof(CERT_INFO, serialNumber), Bytes(parts.serial.rbegin(), parts.serial.rend()));
            flat.blob(offsetof(CERT_INFO, issuer), parts.issuer);
            return flat.deliver(out, size);
        }
        case CMSG_SIGNER_HASH_ALGORITHM_PARAM: {
            const SignerInfoParts& parts = signer(index);
            FlatBuilder flat(sizeof(CRYPT_ALGORITHM_IDENTIFIER));
            flat.text(offsetof(CRYPT_ALGORITHM_IDENTIFIER, oid), parts.hashOid);
            flat.blob(offsetof(CRYPT_ALGORITHM_IDENTIFIER, parameters), parts.hashParameters);
            return flat.deliver(out, size);
        }
        case CMSG_CERT_COUNT_PARAM:
            return deliverDword(static_cast<DWORD>(reader_.certificates().size()), out, size);
        case CMSG_CERT_PARAM:
            if (index >= reader_.certificates().size()) {
                fail(CRYPT_E_INVALID_INDEX, "no such certificate");
            }
            return deliver(reader_.certificates()[index], out, size);
        case CMSG_ENCRYPTED_DIGEST:
            return deliver(signer(index).signature, out, size);
        default:
            fail(ERROR_NOT_SUPPORTED, "message parameter");
    }
}

void DecodedMessage::control(DWORD control, const void* parameter) {
    if (control != CMSG_CTRL_VERIFY_SIGNATURE) {
        // Adding an unsigned attribute is a valid control that isn't supported, so it gets a
        // different code from unknown ones.
        fail(control == CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR ? ERROR_NOT_SUPPORTED : CRYPT_E_CONTROL_TYPE,
             "message control");
    }
    if (parameter == nullptr) {
        fail(E_INVALIDARG, "no certificate information");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!messageFinal_ || !contentFinal_) {
        fail(CRYPT_E_STREAM_MSG_NOT_READY, "the message or its content is not complete");
    }
    verify(*static_cast<const CERT_INFO*>(parameter));
}

void DecodedMessage::verify(const CERT_INFO& certificate) const {
    if (signers_.empty()) {
        fail(CRYPT_E_SIGNER_NOT_FOUND, "the message has no signer");
    }
    // Only the first signer is checked, however many the message has.
    const SignerInfoParts& parts = signers_[0];
    if (!parts.byIssuerAndSerial || blobBytes(certificate.issuer) != parts.issuer ||
        !sameSerial(parts.serial, certificate.serialNumber)) {
        fail(CRYPT_E_SIGNER_NOT_FOUND, "the certificate is not the signer's");
    }
    const HashInfo* hash = hashInfoByOid(parts.hashOid);
    // Hashes exist only for the algorithms the message announced up front, so a signer naming
    // another one is refused even if the algorithm itself is known.
    const auto value = values_.find(parts.hashOid);
    if (hash == nullptr || value == values_.end()) {
        fail(NTE_BAD_ALGID, "the signer's hash algorithm is unknown or not among the message's");
    }
    Bytes signedHash = value->second;
    // With signed attributes the signature covers the attributes, not the content. The content's
    // hash must therefore equal the message digest attribute first, and then the attributes' own
    // hash is what the signature is checked against. Without the first comparison, changed content
    // would go unnoticed.
    if (parts.hasSignedAttributes) {
        const auto digest = signedAttributeValue(parts, kOidMessageDigest);
        if (!digest || *digest != value->second) {
            fail(CRYPT_E_HASH_VALUE, "the content's hash differs from the signed one");
        }
        signedHash = digestOf(*hash, parts.signedAttributes.data(), parts.signedAttributes.size());
    }
    const Pkey key = certificateKey(certificate.subjectPublicKeyInfo);
    if (!verifyHash(key.get(), signedHash, parts.signature)) {
        fail(NTE_BAD_SIGNATURE);
    }
}

std::vector<Bytes> DecodedMessage::certificates() {
    std::lock_guard<std::mutex> lock(mutex_);
    requireMessage();
    return reader_.certificates();
}

}  // namespace capi_standin
