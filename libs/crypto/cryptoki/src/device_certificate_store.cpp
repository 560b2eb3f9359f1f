/*
 * Presents one token device as a certificate store, with a cache of its certificates keyed by
 * serial number. The constructor fills the cache from the token; lookups then use the cache alone,
 * while adding and deleting change the token first and the cache only after that succeeds. Listing
 * the certificates reads the token afresh.
 */
#include "cryptoki/device_certificate_store.h"

#include "crypto_core/device.h"
#include "cryptoki/certificate.h"

#include "crypto_core/token_services.h"
#include "shared/modules/token.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin::cryptoki {

DeviceCertificateStore::DeviceCertificateStore(const boost::shared_ptr<Device>& device,
                                               const crypto::TokenServices& services)
    : device_(device), services_(services) {
    // Reads the device and the services, so both members must be set before it runs.
    reset();
}

DeviceCertificateStore::~DeviceCertificateStore() = default;

void DeviceCertificateStore::reset() {
    cache_.clear();
    for (const auto& certificate : certificates()) {
        addCertificateImpl(*certificate);
    }
}

std::set<boost::shared_ptr<crypto::ICertificate>> DeviceCertificateStore::certificates() const {
    if (!device_ || device_->token == nullptr) {
        return {};
    }
    return device_->token->certificates(*device_);
}

boost::shared_ptr<crypto::ICertificate> DeviceCertificateStore::findCertificate(
    const crypto::ICertificate& certificate) const {
    const auto found = cache_.find(key(certificate));
    return found != cache_.end() ? found->second : boost::shared_ptr<crypto::ICertificate>();
}

bool DeviceCertificateStore::addCertificate(const crypto::ICertificate& certificate) const {
    // A cached certificate counts as added, and the token is not asked.
    if (findCertificate(certificate)) {
        return true;
    }
    if (!device_ || device_->token == nullptr) {
        return false;
    }
    // A certificate that is on the token but not yet cached is not written a second time: the
    // search succeeds, the write is skipped and only the cache is filled.
    if (!device_->token->findCertificate(*device_, certificate) &&
        !device_->token->addCertificate(*device_, certificate, boost::wstring_view())) {
        // Not on the token: nothing to keep.
        return false;
    }
    addCertificateImpl(certificate);
    return true;
}

bool DeviceCertificateStore::deleteCertificate(const crypto::ICertificate& certificate) const {
    if (!findCertificate(certificate) || !device_ || device_->token == nullptr) {
        return false;
    }
    // If the token refuses, the cache entry stays, so the store goes on showing what the token
    // still holds.
    if (!device_->token->deleteCertificate(*device_, certificate)) {
        return false;
    }
    deleteCertificateImpl(certificate);
    return true;
}

const std::string& DeviceCertificateStore::name() const {
    // The method returns a reference, so the empty name needs static lifetime.
    static const std::string none;
    return device_ ? device_->id : none;
}

crypto::ICertificateStore::Type DeviceCertificateStore::type() const {
    return Type::Device;
}

// Finding, adding and erasing all take their key from here, so they agree on the entry meant.
std::string DeviceCertificateStore::key(const crypto::ICertificate& certificate) {
    return certificate.serialNumber();
}

void DeviceCertificateStore::addCertificateImpl(const crypto::ICertificate& certificate) const {
    const std::string serial = key(certificate);
    // The cached object is built anew from the encoded bytes and bound to this device, so it does
    // not depend on the lifetime of the caller's certificate.
    auto copy = boost::make_shared<Certificate>(device_, services_.certificate(certificate.raw()));
    cache_.emplace(serial, std::move(copy));
}

void DeviceCertificateStore::deleteCertificateImpl(const crypto::ICertificate& certificate) const {
    cache_.erase(key(certificate));
}

}  // namespace korvo::plugin::cryptoki
