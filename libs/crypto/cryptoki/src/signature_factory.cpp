/*
 * Chooses, by the kind of signature asked for, which creator the factory hands out. The
 * constructor lets fillCommon fill the shared part and uses the kind it returns to install a
 * callback, which later builds an attached or detached creator for each request.
 */
#include "cryptoki/signature_factory.h"

#include "crypto_core/crypto_tools.h"
#include "crypto_core/format/signature.h"
#include "crypto_core/signature_kind.h"

#include <utility>

namespace korvo::plugin::cryptoki {

namespace {

template <class C>
std::function<std::unique_ptr<crypto::SignatureFactory::Creator>(const crypto::format::Signature&)> cmsCreator(
    const boost::shared_ptr<Device>& device) {
    // The callback keeps its own shared pointer to the device, so it can run after the
    // constructor's reference is gone; the signed attributes are worked out anew for each request.
    return [device](const crypto::format::Signature& request) -> std::unique_ptr<crypto::SignatureFactory::Creator> {
        return std::make_unique<C>(device, crypto::tools::signedAttributes(request.attributes));
    };
}

}  // namespace

SignatureFactory::SignatureFactory(const boost::shared_ptr<Device>& device, boost::string_view kind,
                                   CadesTMaker timestamp) {
    switch (crypto::fillCommon(*this, kind, std::move(timestamp))) {
        case crypto::SignatureKind::Attached:
            creator = cmsCreator<binary::attached::Creator>(device);
            break;
        case crypto::SignatureKind::Detached:
            creator = cmsCreator<binary::detached::Creator>(device);
            break;
        case crypto::SignatureKind::Xml:
            // The XML creators are built with the XML libraries, which this back end does not link: the chooser gives
            // them (cryptoki::xmldsig::fill).
            break;
    }
}

}  // namespace korvo::plugin::cryptoki
