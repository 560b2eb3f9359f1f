#pragma once

#include "certificate_der.h"
#include "output.h"
#include "properties.h"

#include <wincrypt_abi/capi_abi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace capi_standin {

class StoreObject;

// A certificate context: a copy of the encoded certificate (never re-encoded), its CERT_INFO, and the
// properties of the element it stands for. The pointer handed out is that of its CERT_CONTEXT.
class Certificate {
public:
    // The certificate must use all `length` bytes; CRYPT_E_ASN1_BADTAG otherwise.
    Certificate(const std::uint8_t* data, std::size_t length);
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    const CERT_CONTEXT* context() const { return &context_; }
    const Bytes& encoded() const { return encoded_; }
    const Bytes& thumbprint() const { return thumbprint_; }
    const CertificateParts& parts() const { return parts_; }

    // The element's properties; those of a system store's element come from its folder at each call.
    PropertySet properties() const;
    // Changes them in one step (a system store's element under the root's lock, rewriting its file before
    // returning), so that two threads setting different properties lose neither.
    void updateProperties(const std::function<void(PropertySet&)>& change);

    // Makes the certificate an element of a store, with its first properties.
    void attach(StoreObject* store, const std::string& systemStore, std::string sortKey, const PropertySet& initial);
    StoreObject* store() const { return store_; }
    const std::string& systemStore() const { return systemStore_; }
    const std::string& sortKey() const { return sortKey_; }

private:
    Bytes encoded_;
    CertificateParts parts_;
    Bytes thumbprint_;
    FlatBuffer info_;
    CERT_CONTEXT context_{};
    mutable std::mutex mutex_;
    PropertySet properties_;
    StoreObject* store_ = nullptr;
    std::string systemStore_;
    std::string sortKey_;
};

// Hands the context to the caller with one more reference; a store element keeps its store alive meanwhile.
const CERT_CONTEXT* handOut(const std::shared_ptr<Certificate>& certificate);
// The certificate behind a live context; ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<Certificate> liveCertificate(const CERT_CONTEXT* context);

// The little-endian form of an INTEGER's content octets (all of them, a leading sign octet included).
Bytes littleEndianSerial(const Tlv& serial);

}  // namespace capi_standin
