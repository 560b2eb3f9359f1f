#include "cryptoki/signature_factory.h"

#include "cryptoki/device.h"

#include "crypto_core/crypto_tools.h"
#include "crypto_errors/crypto_exception.h"
#include "crypto_format/signature.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/file_info.h"
#include "shared/modules/token.h"
#include "ssl/cadest.h"

#include <boost/filesystem/path.hpp>

namespace korvo::plugin::cryptoki {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The extension of the file's name: its last dot and what follows, empty when there is none.
std::string extensionOf(const FileInfo& file) {
    return boost::filesystem::path(file.path).filename().extension().string();
}

template <class C>
std::function<std::unique_ptr<crypto::SignatureFactory::Creator>(const crypto::format::Signature&)> cmsCreator(
    const boost::shared_ptr<Device>& device) {
    return [device](const crypto::format::Signature& request) -> std::unique_ptr<crypto::SignatureFactory::Creator> {
        return std::make_unique<C>(device, crypto::tools::signedAttributes(request.attributes));
    };
}

}  // namespace

boost::optional<std::string> SignatureFactory::timestampUrl(const crypto::format::Signature& request) {
    if (!converter::to_bool(request.timestamp.require)) {
        return boost::none;
    }
    return request.timestamp.tsaUrl.empty() ? std::string(plugin::constant::defaultTsaUrl) : request.timestamp.tsaUrl;
}

SignatureFactory::SignatureFactory(const boost::shared_ptr<Device>& device, boost::string_view kind) {
    const bool isAttached = kind == "attached";
    const bool isDetached = kind == "detached";
    const bool isXml = kind == "xmldsig";
    if (!isAttached && !isDetached && !isXml) {
        KORVO_THROW(CryptoException(CryptoErrors::TypeNotFound));
    }

    // An installed copy of the certificate is looked for with the session of the device's token module.
    certificate = [device](const FileInfo& file, const std::string& store) {
        const boost::weak_ptr<Session> session =
            device && device->token != nullptr ? device->token->session() : boost::weak_ptr<Session>();
        return crypto::tools::certificate(session, file, store);
    };

    if (isXml) {
        // The XML creators and their XAdES-T step are built with the XML libraries.
        xmldsig::fill(*this, device);
        extension = [](const FileInfo& file) {
            return std::string(plugin::constant::xmldsigExtension) + extensionOf(file);
        };
        return;
    }
    if (isAttached) {
        creator = cmsCreator<binary::attached::Creator>(device);
        extension = [](const FileInfo& file) { return extensionOf(file) + plugin::constant::p7sExtension; };
    } else {
        creator = cmsCreator<binary::detached::Creator>(device);
        extension = [](const FileInfo& file) { return extensionOf(file) + plugin::constant::sigExtension; };
    }
    transformer = timestampStep<ssl::cadest::binary::Transformer>;
}

}  // namespace korvo::plugin::cryptoki
