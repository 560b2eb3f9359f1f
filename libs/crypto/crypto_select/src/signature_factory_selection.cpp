#include "crypto_select/signature_factory_selection.h"

#include "crypto_core/device.h"
#include "crypto_core/format/records.h"
#include "crypto_core/format/signature.h"
#include "crypto_core/i_provider.h"
#include "crypto_select/certificate_loading.h"
#include "cryptoki/signature_factory.h"
#include "cryptoki/token.h"
#include "cryptoki/xmldsig.h"
#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "shared/modules/token.h"
#include "shared/tools.h"
#include "ssl/cadest.h"
#include "wincrypt/provider.h"
#include "wincrypt/signature_factory.h"
#include "wincrypt/xmldsig.h"

namespace korvo::plugin::crypto {

namespace {

using exception::CryptoErrors;
using exception::CryptoException;

// The first provider of the list whose name and the text contain one another, ignoring case.
bool matches(const std::set<boost::shared_ptr<IProvider>>& providers, const std::wstring& text) {
    for (const auto& provider : providers) {
        if (provider && plugin::tools::icontains(provider->name(), text)) {
            return true;
        }
    }
    return false;
}

// The OpenSSL back end's time-stamp step of the kind: XAdES-T for XML signatures, CAdES-T for CMS ones.
SignatureFactory::CadesTMaker timestampMaker(boost::string_view kind) {
    if (kind == "xmldsig") {
        return [] { return std::make_unique<ssl::cadest::xmldsig::Transformer>(); };
    }
    return [] { return std::make_unique<ssl::cadest::binary::Transformer>(); };
}

// The CryptoAPI back end's factory for the kind, with the time-stamp step by the OpenSSL back end, the XML creators
// and validator for XML signatures, and certificates loaded through the catalogue. The loader needs no session: the
// store lookup works on the CryptoAPI library alone.
std::unique_ptr<SignatureFactory> cryptoApiFactory(boost::string_view kind) {
    auto factory = std::make_unique<wincrypt::SignatureFactory>(kind, timestampMaker(kind));
    factory->certificate = [](const FileInfo& file, const std::string& store) {
        return tools::certificate(boost::weak_ptr<Session>(), file, store);
    };
    if (kind == "xmldsig") {
        wincrypt::xmldsig::fill(*factory);
    }
    return factory;
}

}  // namespace

std::unique_ptr<SignatureFactory> createSignatureFactory(const boost::shared_ptr<cryptoki::Device>& device,
                                                         boost::string_view kind) {
    auto factory = std::make_unique<cryptoki::SignatureFactory>(device, kind, timestampMaker(kind));
    // An installed copy of the certificate is looked for with the session of the device's token module.
    factory->certificate = [device](const FileInfo& file, const std::string& store) {
        const boost::weak_ptr<Session> session =
            device && device->token != nullptr ? device->token->session() : boost::weak_ptr<Session>();
        return tools::certificate(session, file, store);
    };
    if (kind == "xmldsig") {
        cryptoki::xmldsig::fill(*factory, device);
    }
    // Checking a signature needs no key: one made on a token is checked like any other, with the certificate it
    // carries, by the validator a request without a provider gets.
    factory->validator = cryptoApiFactory(kind)->validator;
    return factory;
}

std::unique_ptr<SignatureFactory> createSignatureFactory(const boost::weak_ptr<Session>& session,
                                                         const format::Signature& request) {
    if (request.provider.empty()) {
        return cryptoApiFactory(request.type);
    }
    const std::wstring text = plugin::converter::utf8_to_utf16(request.provider);
    // The CSP found only decides the back end; the factory signs with the certificate's own key.
    if (matches(wincrypt::Provider().providers(session), text)) {
        return cryptoApiFactory(request.type);
    }
    // The first token provider that matches decides; its device is the first that the text names.
    if (cryptoki::Token::provider(session, request.provider)) {
        if (const auto device = cryptoki::Token::device(session, request.provider)) {
            return createSignatureFactory(device, request.type);
        }
    }
    KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
}

std::unique_ptr<SignatureFactory> createSignatureFactory(const boost::weak_ptr<Session>& session,
                                                         const format::VerifySignature& request) {
    format::Signature signature;
    signature.provider = request.provider;
    signature.type = request.type;
    return createSignatureFactory(session, signature);
}

}  // namespace korvo::plugin::crypto
