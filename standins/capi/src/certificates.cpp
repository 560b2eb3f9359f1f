/*
 * Turns an encoded certificate into a live context with a CERT_INFO, and keeps its properties. The
 * constructor copies the bytes, parses the copy and flattens the fields into one buffer to which
 * the context points. attach ties the object to a store; from then on a system store's element
 * reads and writes its properties in the store's folder, while others use the member guarded by
 * mutex_. handOut registers the context with LiveObjects, where liveCertificate finds it again.
 */
#include "certificates.h"

#include "failure.h"
#include "objects.h"
#include "openssl_util.h"
#include "stores.h"
#include "time_util.h"

#include <algorithm>

namespace capi_standin {
namespace {

// Writes at offset `at` of the buffer being built. The parameters are optional, but nothing may
// follow them.
void addAlgorithm(FlatBuilder& flat, std::size_t at, const Tlv& algorithm) {
    DerReader fields(algorithm);
    flat.text(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, oid), oidText(fields.next(0x06)));
    if (!fields.atEnd()) {
        flat.blob(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, parameters), fields.next().bytes());
    }
    fields.expectEnd();
}

void addExtension(FlatBuilder& flat, std::size_t at, const Tlv& extension) {
    DerReader fields(extension);
    flat.text(at + offsetof(CERT_EXTENSION, oid), oidText(fields.next(0x06)));
    if (fields.peek(0x01)) {
        const Tlv critical = fields.next();
        if (critical.length != 1) {
            fail(CRYPT_E_ASN1_BADTAG, "malformed BOOLEAN");
        }
        // Any non-zero octet counts as true and is stored as 1, so 0xFF becomes 1.
        flat.set<BOOL>(at + offsetof(CERT_EXTENSION, critical), critical.content[0] != 0 ? 1 : 0);
    }
    flat.blob(at + offsetof(CERT_EXTENSION, value), fields.next(0x04).value());
    fields.expectEnd();
}

FlatBuffer certificateInfo(const CertificateParts& parts) {
    FlatBuilder flat(sizeof(CERT_INFO));
    flat.set<DWORD>(offsetof(CERT_INFO, version), parts.version);
    flat.blob(offsetof(CERT_INFO, serialNumber), littleEndianSerial(parts.serial));
    addAlgorithm(flat, offsetof(CERT_INFO, signatureAlgorithm), parts.signatureAlgorithm);
    flat.blob(offsetof(CERT_INFO, issuer), parts.issuer.bytes());
    flat.set<FILETIME>(offsetof(CERT_INFO, notBefore), toFileTime(fileTimeTicks(parseAsn1Time(parts.notBefore))));
    flat.set<FILETIME>(offsetof(CERT_INFO, notAfter), toFileTime(fileTimeTicks(parseAsn1Time(parts.notAfter))));
    flat.blob(offsetof(CERT_INFO, subject), parts.subject.bytes());
    const PublicKeyInfo key = parsePublicKeyInfo(parts.publicKeyInfo);
    const std::size_t keyAt = offsetof(CERT_INFO, subjectPublicKeyInfo);
    flat.text(keyAt + offsetof(CERT_PUBLIC_KEY_INFO, algorithm.oid), key.oid);
    flat.blob(keyAt + offsetof(CERT_PUBLIC_KEY_INFO, algorithm.parameters), key.parameters);
    flat.bitBlob(keyAt + offsetof(CERT_PUBLIC_KEY_INFO, publicKey), key.key, key.unusedBits);
    flat.set<DWORD>(offsetof(CERT_INFO, extensionCount), static_cast<DWORD>(parts.extensions.size()));
    if (!parts.extensions.empty()) {
        // The whole array is reserved before any entry is filled, so entries stay contiguous while
        // their texts and blobs are added elsewhere. Entry i starts at array + i *
        // sizeof(CERT_EXTENSION).
        const std::size_t array = flat.reserve(parts.extensions.size() * sizeof(CERT_EXTENSION));
        flat.pointTo(offsetof(CERT_INFO, extensions), array);
        for (std::size_t i = 0; i < parts.extensions.size(); ++i) {
            addExtension(flat, array + i * sizeof(CERT_EXTENSION), parts.extensions[i]);
        }
    }
    return flat.materialize();
}

}  // namespace

// Content octets 00 8F 12 come out as 12 8F 00.
Bytes littleEndianSerial(const Tlv& serial) {
    Bytes bytes = serial.value();
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// Parses the member copy, not `data`: parts_ holds views into encoded_, which must therefore never
// change or move afterwards.
Certificate::Certificate(const std::uint8_t* data, std::size_t length) : encoded_(data, data + length) {
    parts_ = parseCertificate(encoded_.data(), encoded_.size());
    thumbprint_ = digestOf(*hashInfo(CALG_SHA1), encoded_.data(), encoded_.size());
    info_ = certificateInfo(parts_);
    context_.encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // The context borrows from encoded_ and info_, so its pointers are good only while this object
    // lives.
    context_.encoded = encoded_.data();
    context_.encodedLength = static_cast<DWORD>(encoded_.size());
    context_.info = static_cast<CERT_INFO*>(info_.data());
}

PropertySet Certificate::properties() const {
    if (!systemStore_.empty()) {
        return SystemStoreFolder(systemStore_).properties(hexUpper(thumbprint_));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return properties_;
}

void Certificate::updateProperties(const std::function<void(PropertySet&)>& change) {
    if (!systemStore_.empty()) {
        SystemStoreFolder(systemStore_).updateProperties(hexUpper(thumbprint_), change);
        return;
    }
    // `change` runs with mutex_ held, and the mutex is not recursive: it must not call
    // properties() or updateProperties() on the same certificate.
    std::lock_guard<std::mutex> lock(mutex_);
    change(properties_);
}

void Certificate::attach(StoreObject* store, const std::string& systemStore, std::string sortKey,
                         const PropertySet& initial) {
    store_ = store;
    systemStore_ = systemStore;
    sortKey_ = std::move(sortKey);
    context_.store = store;
    // For a system store's element `initial` is ignored, since its properties are read from the
    // folder.
    if (systemStore_.empty()) {
        properties_ = initial;
    }
}

const CERT_CONTEXT* handOut(const std::shared_ptr<Certificate>& certificate) {
    std::shared_ptr<void> store;
    if (certificate->store() != nullptr) {
        // store() is a plain pointer; the shared one taken here is what lets the registration hold
        // the store as well as the certificate.
        store = certificate->store()->shared_from_this();
    }
    LiveObjects::instance().retain(certificate->context(), ObjectKind::Certificate, certificate, std::move(store));
    return certificate->context();
}

std::shared_ptr<Certificate> liveCertificate(const CERT_CONTEXT* context) {
    return LiveObjects::instance().find<Certificate>(context, ObjectKind::Certificate);
}

}  // namespace capi_standin
