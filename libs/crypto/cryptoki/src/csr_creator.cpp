#include "cryptoki/csr_creator.h"

#include "crypto_core/device.h"
#include "cryptoki/checked.h"
#include "cryptoki/csr_params.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/token.h"
#include "session_tools.h"

#include "crypto_core/csr_creator_params.h"
#include "crypto_core/i_provider.h"
#include "process/crypto_exception.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <vector>

namespace korvo::plugin::cryptoki {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

CsrCreator::~CsrCreator() = default;

boost::shared_ptr<crypto::ICsrCreator::Result> CsrCreator::operator()(
    const boost::shared_ptr<crypto::CsrCreatorParams>& params) const {
    if (!params) {
        return {};
    }
    const auto device = params->provider ? params->provider->device() : nullptr;
    const auto library = internal::requireLibrary(device.get());
    // Operations that log in take the device one at a time, so one's logout never ends another's login.
    // The PIN prompt and the request's signing are the token base's services: a module of another kind has none.
    const auto* owner = internal::owner(*device);
    if (owner == nullptr) {
        KORVO_THROW(CryptoException(CryptoErrors::TokenLoginFailed));
    }
    const auto turn = internal::exclusive(*device);
    const internal::OpenSession session(*library, *device);
    const internal::LoggedIn user(*library, session.handle, turn);
    if (!owner->login(*device, session.handle)) {
        KORVO_THROW(CryptoException(CryptoErrors::TokenLoginFailed));
    }
    std::vector<CK_MECHANISM_TYPE> mechanisms;
    KORVO_CRYPTOKI_CHECK(library->mechanismList(device->slot, mechanisms));
    if (mechanisms.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::MechanismsNotFound));
    }
    CsrParams keyParams(params);
    if (std::find(mechanisms.begin(), mechanisms.end(), keyParams.mechanism.mechanism) == mechanisms.end()) {
        KORVO_THROW(CryptoException(CryptoErrors::MechanismNotSupported));
    }
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    KORVO_CRYPTOKI_CHECK(library->C_GenerateKeyPair(
        session.handle, &keyParams.mechanism, keyParams.publicKeyTemplate.data(), keyParams.publicKeyTemplate.size(),
        keyParams.privateKeyTemplate.data(), keyParams.privateKeyTemplate.size(), &publicKey, &privateKey));

    // A pair that yields no request is no container of the user's: it goes again on every failure below.
    bool keep = false;
    const ResourceCleaner discard([&] {
        if (!keep) {
            library->C_DestroyObject(session.handle, privateKey);
            library->C_DestroyObject(session.handle, publicKey);
        }
    });
    auto result = boost::make_shared<Result>();
    result->request = owner->signRequest(*library, session.handle, privateKey, publicKey, params);
    result->container = params->container;
    result->exportable = params->exportable;
    result->publicKey = internal::attribute(*library, session.handle, publicKey, CKA_VALUE);
    keep = true;
    return result;
}

}  // namespace korvo::plugin::cryptoki
