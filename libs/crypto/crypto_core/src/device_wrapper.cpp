#include "crypto_core/device_wrapper.h"

#include "crypto_core/device.h"

#include "crypto_core/i_certificate.h"

#include "shared/modules/token.h"

#include <tuple>

namespace korvo::plugin {

// Token modules report their texts in CP1251; every text of the view is UTF-8 before it reaches JSON.
Wrapper<cryptoki::Device>::Wrapper(const cryptoki::Device& device)
    : store(cryptoki::toUtf8(device.id)),
      provider(store),
      label(cryptoki::toUtf8(device.label)),
      serial(cryptoki::toUtf8(device.serial)),
      model(cryptoki::toUtf8(device.model)) {
    if (device.token == nullptr) {
        return;
    }
    containers = device.token->containers(device);
    for (const auto& certificate : device.token->certificates(device)) {
        if (certificate) {
            certificates.insert(Wrapper<crypto::ICertificate>(*certificate));
        }
    }
}

bool operator<(const Wrapper<cryptoki::Device>& a, const Wrapper<cryptoki::Device>& b) {
    return std::tie(a.store, a.label, a.serial, a.model, a.provider) <
           std::tie(b.store, b.label, b.serial, b.model, b.provider);
}

}  // namespace korvo::plugin
