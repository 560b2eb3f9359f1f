/*
 * Signs and verifies CMS messages through the streaming message functions and gathers their
 * output. For signing, a request is turned into an EncodeInfo, which keeps alive what the encoder
 * points to; an EncodingMessage opens a handle on it, and signMessage feeds the content in blocks
 * while the collect callback stores what comes out. Verification goes through fixed steps, from
 * the message to the signer's certificate, any detached content and the signature, and names the
 * first step that fails.
 */
#include "message_helpers.h"

#include <algorithm>

namespace korvo::plugin::capi_test {
namespace {

// Content longer than this is split over several updates, so streaming across block borders is
// exercised.
constexpr std::size_t kBlock = 4096;

// Besides the bytes, it counts the calls and the final marks and notes any call that comes after a
// final one. A collector set to refuse still records the call before it returns 0.
BOOL collect(const void* argument, BYTE* data, DWORD length, BOOL final) {
    auto* collected = static_cast<Collected*>(const_cast<void*>(argument));
    if (collected->finals > 0) {
        collected->afterFinal = true;
    }
    ++collected->calls;
    collected->bytes.insert(collected->bytes.end(), data, data + length);
    if (final) {
        ++collected->finals;
    }
    return collected->refuse ? 0 : 1;
}

Bytes signingTime() {
    SYSTEMTIME now{};
    capi().GetSystemTime(&now);
    FILETIME time{};
    capi().SystemTimeToFileTime(&now, &time);
    return CapiTest::sized([&](BYTE* out, DWORD* size) {
        // The API takes either an OID string or a small number in this pointer argument; 30 is
        // such a number, for a time given as FILETIME.
        return capi().CryptEncodeObject(0x10001, reinterpret_cast<const char*>(30), &time, out, size);
    });
}

}  // namespace

// The signer description and everything it points to.
struct EncodeInfo {
    // The API structures below hold bare pointers to these members, so the object has to stay at
    // one address while the encoder uses it; that is why copying is deleted.
    Bytes time;
    CRYPTOAPI_BLOB timeBlob{};
    CRYPT_ATTRIBUTE attribute{};
    std::vector<Bytes> listed;
    std::vector<CRYPTOAPI_BLOB> certificateBlobs;
    CMSG_SIGNER_ENCODE_INFO signer{};
    CMSG_SIGNED_ENCODE_INFO message{};
    PCCERT_CONTEXT context = nullptr;

    explicit EncodeInfo(const SignRequest& request) : time(signingTime()) {
        context = capi().CertCreateCertificateContext(0x10001, request.certificate.data(),
                                                      static_cast<DWORD>(request.certificate.size()));
        timeBlob = CRYPTOAPI_BLOB{static_cast<DWORD>(time.size()), time.data()};
        attribute = CRYPT_ATTRIBUTE{const_cast<char*>("1.2.840.113549.1.9.5"), 1, &timeBlob};
        // Without an explicit list, the message carries the signer's own certificate.
        listed = request.listed.empty() ? std::vector<Bytes>{request.certificate} : request.listed;
        for (const Bytes& certificate : listed) {
            // The blobs point into listed, which must not change once this loop has run.
            certificateBlobs.push_back(
                CRYPTOAPI_BLOB{static_cast<DWORD>(certificate.size()), const_cast<BYTE*>(certificate.data())});
        }
        signer.size = sizeof signer;
        // A certificate that cannot be read does not stop the construction; it reaches the opening
        // call as a null certInfo.
        signer.certInfo = context != nullptr ? context->info : nullptr;
        signer.provider = request.provider;
        signer.keySpec = request.spec;
        // The OID is not copied: it points into the request, which must outlive this object.
        signer.hashAlgorithm.oid = const_cast<char*>(request.hashOid.c_str());
        signer.authAttrCount = 1;
        signer.authAttrs = &attribute;
        message.size = sizeof message;
        message.signerCount = 1;
        message.signers = &signer;
        message.certCount = static_cast<DWORD>(certificateBlobs.size());
        message.certs = certificateBlobs.data();
    }
    ~EncodeInfo() { capi().CertFreeCertificateContext(context); }
    EncodeInfo(const EncodeInfo&) = delete;
    EncodeInfo& operator=(const EncodeInfo&) = delete;
};

EncodingMessage::EncodingMessage(const SignRequest& request, CMSG_STREAM_INFO* stream, DWORD flags)
    : info_(std::make_unique<EncodeInfo>(request)) {
    handle_ = capi().CryptMsgOpenToEncode(0x10001, flags, CMSG_SIGNED, &info_->message, nullptr, stream);
    // The error is read at once, since later API calls may replace it.
    error_ = handle_ == nullptr ? capi().GetLastError() : 0;
}

EncodingMessage::~EncodingMessage() {
    capi().CryptMsgClose(handle_);
}

// The stream keeps the address of collected, which has to outlive the message handle.
CMSG_STREAM_INFO collector(Collected& collected, DWORD contentLength) {
    return CMSG_STREAM_INFO{contentLength, collect, &collected};
}

// Returns 0 or the API's error. message is assigned only on success, while a collector passed in
// also shows partial output.
DWORD signMessage(const SignRequest& request, const Bytes& content, Bytes& message, Collected* collected) {
    Collected own;
    Collected& out = collected != nullptr ? *collected : own;
    CMSG_STREAM_INFO stream =
        collector(out, request.definite ? static_cast<DWORD>(content.size()) : CMSG_INDEFINITE_LENGTH);
    const EncodingMessage encoding(request, &stream, request.detached ? CMSG_DETACHED_FLAG : 0);
    if (encoding.handle() == nullptr) {
        return encoding.openError();
    }
    std::size_t offset = 0;
    for (;;) {
        const std::size_t count = std::min(kBlock, content.size() - offset);
        // Only a short block is final: 5000 bytes go as 4096 and 904, while 8192 go as two full
        // blocks and an empty final one. Empty content is a single empty final update.
        const bool final = count < kBlock;
        if (!capi().CryptMsgUpdate(encoding.handle(), content.data() + offset, static_cast<DWORD>(count), final)) {
            return capi().GetLastError();
        }
        offset += count;
        if (final) {
            break;
        }
    }
    message = out.bytes;
    return 0;
}

DWORD openError(const SignRequest& request) {
    Collected out;
    CMSG_STREAM_INFO stream = collector(out);
    // The temporary message is closed at the end of this statement, before stream and out go away;
    // no content is fed.
    return EncodingMessage(request, &stream, request.detached ? CMSG_DETACHED_FLAG : 0).openError();
}

bool feed(HCRYPTMSG message, const Bytes& bytes) {
    std::size_t offset = 0;
    do {
        const std::size_t count = std::min(kBlock, bytes.size() - offset);
        // Here the last block is final even when full, unlike in signMessage: 8192 bytes take two
        // updates. The loop tests at its end, so empty input still sends one final update.
        const bool final = offset + count == bytes.size();
        if (!capi().CryptMsgUpdate(message, bytes.data() + offset, static_cast<DWORD>(count), final)) {
            return false;
        }
        offset += count;
    } while (offset < bytes.size());
    return true;
}

Verification verifyMessage(const Bytes& message, const Bytes* detachedContent) {
    Verification result;
    CMSG_STREAM_INFO stream = collector(result.content);
    const HCRYPTMSG handle = capi().CryptMsgOpenToDecode(0x10001, detachedContent != nullptr ? CMSG_DETACHED_FLAG : 0,
                                                         0, 0, nullptr, &stream);
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT certificate = nullptr;
    // The step that failed, or null.
    const auto steps = [&]() -> const char* {
        if (handle == nullptr) {
            return "open";
        }
        if (!feed(handle, message)) {
            return "message";
        }
        DWORD count = 0;
        DWORD countSize = sizeof count;
        if (!capi().CryptMsgGetParam(handle, CMSG_CERT_COUNT_PARAM, 0, &count, &countSize)) {
            return "certificate count";
        }
        // Store provider 1 opens the certificates carried in the message itself, so the message
        // must have been fed completely.
        if ((store = capi().CertOpenStore(reinterpret_cast<const char*>(1), 0x10001, 0, 0, handle)) == nullptr) {
            return "store";
        }
        DWORD size = 0;
        // The first call asks for the size only and the second fills a buffer of that size.
        if (!capi().CryptMsgGetParam(handle, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
            return "signer query";
        }
        Bytes info(size);
        if (!capi().CryptMsgGetParam(handle, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
            return "signer";
        }
        // The signer's info names an issuer and a serial number, by which the certificate is
        // looked up in the store.
        certificate =
            capi().CertGetSubjectCertificateFromStore(store, 0x10001, reinterpret_cast<CERT_INFO*>(info.data()));
        if (certificate == nullptr) {
            return "signer certificate";
        }
        // With a detached signature the same handle takes two runs of updates, first the message
        // and then the content, each with its own final mark.
        if (detachedContent != nullptr && !feed(handle, *detachedContent)) {
            return "content";
        }
        // The signature comes last because its check needs the digest of the whole content.
        if (!capi().CryptMsgControl(handle, 0, CMSG_CTRL_VERIFY_SIGNATURE, certificate->info)) {
            return "control";
        }
        return nullptr;
    };
    if (const char* step = steps()) {
        // The error is read before the closing calls below, which could replace it.
        result.error = capi().GetLastError();
        result.failedAt = step;
    }
    // The cleanup runs on each path, with null for whatever the steps did not reach.
    capi().CertFreeCertificateContext(certificate);
    capi().CertCloseStore(store, 0);
    capi().CryptMsgClose(handle);
    return result;
}

Bytes patterned(std::size_t size) {
    Bytes bytes(size);
    // The seed depends on the size alone, so a given size yields the same bytes in each run and a
    // failure can be repeated.
    std::uint32_t seed = static_cast<std::uint32_t>(size) * 2654435761u + 1;
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly: with an
        // odd factor and an odd addend, the lowest bit merely alternates.
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

}  // namespace korvo::plugin::capi_test
