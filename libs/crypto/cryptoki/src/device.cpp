#include "cryptoki/device.h"

#include "cryptoki/checked.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/tools.h"

#include "crypto_errors/crypto_exception.h"
#include "shared/modules/token.h"

#include <boost/log/trivial.hpp>

#include <tuple>

namespace korvo::plugin::cryptoki {

const std::set<std::string>& Device::supportedTokenModels() {
    static const std::set<std::string> models = {"Rutoken ECP", "Rutoken ECP 3.0", "JaCarta GOST 2.0",
                                                 "ESMARTToken GOST"};
    return models;
}

Device::Device(const module::IToken* token, unsigned long slot) : token(token), slot(slot) {
    const auto library = token != nullptr ? token->cryptoki() : nullptr;
    if (!library) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::DeviceNotFound));
    }
    CK_TOKEN_INFO info{};
    KORVO_CRYPTOKI_CHECK(library->C_GetTokenInfo(slot, &info));
    label = ck_trim(info.label, sizeof info.label);
    model = ck_trim(info.model, sizeof info.model);
    serial = ck_trim(info.serialNumber, sizeof info.serialNumber);
    hardwareVersion = versionText(info.hardwareVersion);
    firmwareVersion = versionText(info.firmwareVersion);
    alias = library->tokenAlias(info);
    id = model + " " + serial;
    BOOST_LOG_TRIVIAL(info) << "cryptoki: create device:\nlabel: " << label << "\nmodel: " << model
                            << "\nserial: " << serial << "\nalias: " << alias << "\nid: " << id;
}

bool Device::supported() const {
    return supportedTokenModels().count(model) != 0;
}

bool Device::unique(boost::string_view text) const {
    return lowered(text) == lowered(id);
}

bool Device::any(boost::string_view text, bool allowEmpty) const {
    if (text.empty() && allowEmpty) {
        return true;
    }
    const std::string wanted = lowered(text);
    for (const std::string* candidate : {&id, &serial, &label, &model, &alias}) {
        if (wanted == lowered(*candidate)) {
            return true;
        }
    }
    return false;
}

bool operator<(const boost::shared_ptr<Device>& a, const boost::shared_ptr<Device>& b) {
    if (!a || !b) {
        return !a && b;
    }
    return std::tie(a->id, a->slot) < std::tie(b->id, b->slot);
}

}  // namespace korvo::plugin::cryptoki
