#include "crypto_core/device_wrapper.h"

#include "crypto_core/device.h"

#include "crypto_core/i_certificate.h"

#include "shared/converter.h"
#include "shared/modules/token.h"

#include <tuple>

namespace korvo::plugin {

// Token modules report their texts in CP1251; every text of the view is UTF-8 before it reaches JSON.
Wrapper<cryptoki::Device>::Wrapper(const cryptoki::Device& device)
    : store(converter::cp1251_to_utf8(device.id)),
      provider(store),
      label(converter::cp1251_to_utf8(device.label)),
      serial(converter::cp1251_to_utf8(device.serial)),
      model(converter::cp1251_to_utf8(device.model)) {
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
