#pragma once

#include "crypto_core/forward.h"
#include "crypto_core/i_certificate_store.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <unordered_map>

namespace korvo::plugin::cryptoki {

class Device;

// The certificates on one token device as a store of type Device, named by the device id. It keeps the token's
// certificates by serial number as they were when it was made, changed only by its own adding and deleting, which
// decide what it finds and deletes; the listing always asks the token. Made per request, used by one thread.
class DeviceCertificateStore : public crypto::ICertificateStore {
public:
    // Reads the token's certificates; the token's errors pass out. The services read the certificates it keeps; they
    // outlive the store.
    DeviceCertificateStore(const boost::shared_ptr<Device>& device, const crypto::TokenServices& services);
    ~DeviceCertificateStore() override;

    std::set<boost::shared_ptr<crypto::ICertificate>> certificates() const override;
    // The kept certificate of the same serial number; the token is not asked.
    boost::shared_ptr<crypto::ICertificate> findCertificate(const crypto::ICertificate& certificate) const override;
    // Writes the certificate onto the token, without a container, unless the store or the token has it already;
    // kept only when it is on the token afterwards. False when the token did not take it.
    bool addCertificate(const crypto::ICertificate& certificate) const override;
    // Deletes a kept certificate from the token; false, without asking the token, for one not kept.
    bool deleteCertificate(const crypto::ICertificate& certificate) const override;
    const std::string& name() const override;
    Type type() const override;

    // Reads the token's certificates afresh.
    void reset();

private:
    static std::string key(const crypto::ICertificate& certificate);
    void addCertificateImpl(const crypto::ICertificate& certificate) const;
    void deleteCertificateImpl(const crypto::ICertificate& certificate) const;

    boost::shared_ptr<Device> device_;
    const crypto::TokenServices& services_;
    mutable std::unordered_map<std::string, boost::shared_ptr<crypto::ICertificate>> cache_;
};

}  // namespace korvo::plugin::cryptoki
