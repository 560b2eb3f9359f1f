#pragma once

#include "crypto_core/crypto_wrapper.h"

#include "shared/json/binding.h"

#include <set>
#include <string>

namespace korvo::plugin {

namespace cryptoki {
class Device;
}  // namespace cryptoki

// A token device as the "tokens" answer lists it: UTF-8 texts, its container names and its certificates' views,
// made once from the live device.
template <>
class Wrapper<cryptoki::Device> {
public:
    // Asks the device's token for its containers, then its certificates; a device without a token has neither.
    // Errors of the token pass out.
    explicit Wrapper(const cryptoki::Device& device);

    std::string store;     // the device id
    std::string provider;  // the device id again: the name its token provider goes by
    std::string label;
    std::string serial;
    std::string model;
    std::set<std::string> containers;
    std::set<Wrapper<crypto::ICertificate>> certificates;

    // By store, label, serial, model, then provider, byte-wise; the sets take no part.
    friend bool operator<(const Wrapper& a, const Wrapper& b);
};

template <class Io>
void json_io(Io& io, Wrapper<cryptoki::Device>& w) {
    io& json_dto::mandatory("store", w.store) & json_dto::mandatory("provider", w.provider) &
        json_dto::mandatory("label", w.label) & json_dto::mandatory("serial", w.serial) &
        json_dto::mandatory("model", w.model) & json_dto::mandatory("containers", w.containers) &
        json_dto::mandatory("certificates", w.certificates);
}

}  // namespace korvo::plugin
