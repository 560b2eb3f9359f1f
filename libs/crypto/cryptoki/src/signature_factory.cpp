#include "cryptoki/signature_factory.h"

#include "crypto_core/crypto_tools.h"
#include "crypto_errors/crypto_exception.h"
#include "crypto_format/signature.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/file_info.h"
#include "shared/modules/not_available.h"

#include <boost/filesystem/path.hpp>

#include <utility>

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

SignatureFactory::SignatureFactory(const boost::shared_ptr<Device>& device, boost::string_view kind,
                                   CadesTMaker cadesT) {
    const bool isAttached = kind == "attached";
    const bool isDetached = kind == "detached";
    const bool isXml = kind == "xmldsig";
    if (!isAttached && !isDetached && !isXml) {
        KORVO_THROW(CryptoException(CryptoErrors::TypeNotFound));
    }

    if (isXml) {
        // The XML creators and their XAdES-T step are built with the XML libraries, which this back end does not
        // link: the chooser fills them in (cryptoki::xmldsig::fill).
        creator = [](const crypto::format::Signature&) -> std::unique_ptr<Creator> {
            module::notAvailableYet("XML signatures");
        };
        transformer = [](const crypto::format::Signature& request) -> std::unique_ptr<Transformer> {
            if (!converter::to_bool(request.timestamp.require)) {
                return nullptr;
            }
            module::notAvailableYet("XML time stamps");
        };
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
    transformer = [cadesT = std::move(cadesT)](const crypto::format::Signature& request) {
        return timestampStep(request, cadesT);
    };
}

}  // namespace korvo::plugin::cryptoki
