/*
 * Supplies the shared parts of the crypto interfaces: their destructors, the default answers of
 * the certificate casts, and the set-up common to signature factories. fillCommon reads the
 * signature kind and installs two callbacks in the factory, one that names the output file's
 * extension and one that adds a timestamp step on request. These run later, once per file or
 * request, so they own what they capture.
 */
#include "crypto_core/container_password_prompt.h"
#include "crypto_core/format/signature.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_certificate_store.h"
#include "crypto_core/i_csr_creator.h"
#include "crypto_core/i_hash.h"
#include "crypto_core/i_private_key.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/signature_factory.h"
#include "crypto_core/signature_kind.h"
#include "crypto_core/token_services.h"
#include "process/crypto_exception.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/file_info.h"

#include <boost/filesystem/path.hpp>

#include <utility>

namespace korvo::plugin::crypto {

ICertificate::~ICertificate() = default;

// The three casts answer null unless a derived certificate overrides its own one, so the result
// has to be tested before use.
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

std::unique_ptr<SignatureFactory::Transformer> SignatureFactory::timestampStep(const format::Signature& request,
                                                                               const CadesTMaker& maker) {
    // Null means that the request wants no timestamp; the maker is not called in that case.
    if (!converter::to_bool(request.timestamp.require)) {
        return nullptr;
    }
    auto stamp = maker();
    // Whatever the maker preset is overwritten here. Only the address can come from the request;
    // content type and timeout are the constants.
    stamp->url = request.timestamp.tsaUrl.empty() ? constant::defaultTsaUrl : request.timestamp.tsaUrl;
    stamp->contentType = constant::tsaContentType;
    stamp->timeout = constant::tsaTimeout;
    return stamp;
}

SignatureKind fillCommon(SignatureFactory& factory, boost::string_view kind, SignatureFactory::CadesTMaker timestamp) {
    SignatureKind read;
    if (kind == "attached") {
        read = SignatureKind::Attached;
    } else if (kind == "detached") {
        read = SignatureKind::Detached;
    } else if (kind == "xmldsig") {
        read = SignatureKind::Xml;
    } else {
        // Kinds are matched exactly, capitals included. An unknown one throws before the factory
        // is touched, so its callbacks stay as they were.
        KORVO_THROW(exception::CryptoException(exception::CryptoErrors::TypeNotFound));
    }
    // The suffix takes the place of the extension: the file's path (not its name) decides, report.txt giving
    // .txt.p7s, .txt.sig or .sgn.txt.
    factory.extension = [read](const FileInfo& file) {
        // The extension comes with its dot and is empty for a file without one, so "report" gives
        // just the suffix.
        const std::string extension = boost::filesystem::path(file.path).filename().extension().string();
        switch (read) {
            case SignatureKind::Attached:
                return extension + plugin::constant::p7sExtension;
            case SignatureKind::Detached:
                return extension + plugin::constant::sigExtension;
            case SignatureKind::Xml:
                // For XML the suffix goes in front of the extension, which the return after the
                // switch does.
                break;
        }
        return std::string(plugin::constant::xmldsigExtension) + extension;
    };
    // The maker is moved into the callback, because the callback lives on in the factory after
    // this call returns. Whether a stamp is made is decided anew for each request.
    factory.transformer = [timestamp = std::move(timestamp)](const format::Signature& request) {
        return SignatureFactory::timestampStep(request, timestamp);
    };
    return read;
}

CadesT::CadesT() : CadesT(constant::defaultTsaUrl, constant::tsaContentType, constant::tsaTimeout) {}

CadesT::CadesT(std::string url, std::string contentType, long timeout)
    : url(std::move(url)), contentType(std::move(contentType)), timeout(timeout) {}

}  // namespace korvo::plugin::crypto
