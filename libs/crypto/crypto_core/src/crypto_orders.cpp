/*
 * Gives providers and certificates an order by content, so that sorted containers do not depend on
 * object addresses. Providers without a device come before those with one and compare by type,
 * name and container; two with devices compare by device alone. Certificates with equal serial
 * number and issuer count as the same.
 */
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_provider.h"

#include "crypto_core/device.h"

namespace korvo::plugin::crypto {

bool operator<(const IProvider& a, const IProvider& b) {
    const auto deviceA = a.device();
    const auto deviceB = b.device();
    if (deviceA && deviceB) {
        return cryptoki::operator<(deviceA, deviceB);
    }
    if (deviceA || deviceB) {
        return !deviceA;
    }
    if (a.type() != b.type()) {
        return a.type() < b.type();
    }
    const int names = a.name().compare(b.name());
    if (names != 0) {
        return names < 0;
    }
    // An absent container sorts before any present one, as boost::optional orders them.
    return a.container() < b.container();
}

// A null pointer sorts before any provider, and two nulls are equivalent.
bool operator<(const boost::shared_ptr<IProvider>& a, const boost::shared_ptr<IProvider>& b) {
    if (!a || !b) {
        return !a && b;
    }
    return *a < *b;
}

bool operator<(const ICertificate& a, const ICertificate& b) {
    const std::string serialA = a.serialNumber();
    const std::string serialB = b.serialNumber();
    if (serialA != serialB) {
        return serialA < serialB;
    }
    return a.issuer() < b.issuer();
}

}  // namespace korvo::plugin::crypto
