#include "crypto_core/i_provider.h"
#include "crypto_core/signature_factory.h"
#include "crypto_errors/crypto_exception.h"
#include "crypto_format/records.h"
#include "crypto_format/signature.h"
#include "cryptoki/signature_factory.h"
#include "cryptoki/token.h"
#include "shared/converter.h"
#include "shared/tools.h"
#include "wincrypt/provider.h"
#include "wincrypt/signature_factory.h"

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

}  // namespace

std::unique_ptr<SignatureFactory> SignatureFactory::create(const boost::weak_ptr<Session>& session,
                                                           const format::Signature& request) {
    if (request.provider.empty()) {
        return std::make_unique<wincrypt::SignatureFactory>(request.type);
    }
    const std::wstring text = plugin::converter::utf8_to_utf16(request.provider);
    // The CSP found only decides the back end; the factory signs with the certificate's own key.
    if (matches(wincrypt::Provider().providers(session), text)) {
        return std::make_unique<wincrypt::SignatureFactory>(request.type);
    }
    // The first token provider that matches decides; its device is the first that the text names.
    if (cryptoki::Token::provider(session, request.provider)) {
        if (const auto device = cryptoki::Token::device(session, request.provider)) {
            return std::make_unique<cryptoki::SignatureFactory>(device, request.type);
        }
    }
    KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
}

std::unique_ptr<SignatureFactory> SignatureFactory::create(const boost::weak_ptr<Session>& session,
                                                           const format::VerifySignature& request) {
    format::Signature signature;
    signature.provider = request.provider;
    signature.type = request.type;
    return create(session, signature);
}

}  // namespace korvo::plugin::crypto
