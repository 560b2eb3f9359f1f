#include "crypto_core/device.h"

#include "cryptoki/checked.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/tools.h"

#include "process/crypto_exception.h"
#include "shared/modules/token.h"

#include <boost/log/trivial.hpp>

// The device record and its order are the crypto core's; reading one from its token needs the PKCS#11 interface,
// which only the token back end knows.
namespace korvo::plugin::cryptoki {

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

}  // namespace korvo::plugin::cryptoki
