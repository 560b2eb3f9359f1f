#include "cryptoki/csr_creator.h"

#include "cryptoki/checked.h"
#include "cryptoki/csr_params.h"
#include "cryptoki/device.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/token.h"
#include "session_tools.h"

#include "crypto_core/csr_creator_params.h"
#include "crypto_core/i_provider.h"
#include "crypto_errors/crypto_exception.h"
#include "ssl/csr.h"
#include "ssl/engine.h"
#include "ssl/engine_library.h"
#include "ssl/ssl_exception.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <vector>

namespace korvo::plugin::cryptoki {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

}  // namespace

CsrCreator::~CsrCreator() = default;

boost::shared_ptr<crypto::ICsrCreator::Result> CsrCreator::operator()(
    const boost::shared_ptr<crypto::CsrCreatorParams>& params) const {
    if (!params) {
        return {};
    }
    const auto device = params->provider ? params->provider->device() : nullptr;
    const auto library = internal::requireLibrary(device.get());
    const auto lock = internal::exclusive(*device);
    const internal::OpenSession session(*library, *device);
    const internal::LoggedIn user(*library, session.handle);
    if (!Token::login(*device, session.handle)) {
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
    {
        const ssl::ENGINE engine;
        const auto& engineLibrary = ssl::EngineLibrary::get();
        const internal::WrappedSession wrapped(engineLibrary, *library, session.handle);
        evp_pkey_st* key = wrapped.wrap(privateKey, publicKey);
        if (key == nullptr) {
            KORVO_SSL_RAISE(ssl::exception::Codes::CsrPublicKeySetFailed);
        }
        result->request = ssl::createCsr(key, params);
    }
    if (result->request.empty()) {
        KORVO_SSL_RAISE(ssl::exception::Codes::CsrBuildFailed);
    }
    result->container = params->container;
    result->exportable = params->exportable;
    result->publicKey = internal::attribute(*library, session.handle, publicKey, CKA_VALUE);
    keep = true;
    return result;
}

}  // namespace korvo::plugin::cryptoki
