#include "crypto_core/container_password_prompt.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_certificate_store.h"
#include "crypto_core/i_csr_creator.h"
#include "crypto_core/i_hash.h"
#include "crypto_core/i_private_key.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/signature_factory.h"
#include "crypto_core/token_services.h"

#include <utility>

namespace korvo::plugin::crypto {

ICertificate::~ICertificate() = default;

const wincrypt::Certificate* ICertificate::asWincrypt() const {
    return nullptr;
}

const cryptoki::Certificate* ICertificate::asCryptoki() const {
    return nullptr;
}

const ssl::Certificate* ICertificate::asSsl() const {
    return nullptr;
}

IProvider::~IProvider() = default;
ICertificateStore::~ICertificateStore() = default;
IPrivateKey::~IPrivateKey() = default;
IHash::~IHash() = default;
ICsrCreator::~ICsrCreator() = default;
TokenServices::~TokenServices() = default;
ContainerPasswordPrompt::~ContainerPasswordPrompt() = default;

SignatureFactory::~SignatureFactory() = default;
SignatureFactory::Creator::~Creator() = default;
SignatureFactory::Validator::~Validator() = default;
SignatureFactory::Transformer::~Transformer() = default;

CadesT::CadesT() : CadesT(constant::defaultTsaUrl, constant::tsaContentType, constant::tsaTimeout) {}

CadesT::CadesT(std::string url, std::string contentType, long timeout)
    : url(std::move(url)), contentType(std::move(contentType)), timeout(timeout) {}

}  // namespace korvo::plugin::crypto
