/*
 * Installs a factory function that turns each XML signature request into a creator bound to one
 * device, and signs documents with the context that creator holds. The request's type selects the
 * creator class, while its attributes and context are built the same way for all of them. Signing
 * itself is left to xml::signDocument.
 */
#include "cryptoki/xmldsig.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/format/signature.h"
#include "xml_dsign/request_signing.h"

#include <utility>

namespace korvo::plugin::cryptoki::xmldsig {

Creator::Creator(boost::shared_ptr<Device> device, xml::SignatureContext context,
                 std::vector<crypto::SignedAttribute> attributes)
    : cryptoki::Creator(std::move(device), 0, std::move(attributes)), context_(std::move(context)) {}

Creator::~Creator() = default;

std::unique_ptr<std::stringstream> Creator::operator()(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                       std::istream& data) const {
    // The context is passed on from a const method and stays in the creator, so a later call
    // starts from the same one.
    return xml::signDocument(data, certificate, context_);
}

void fill(SignatureFactory& factory, const boost::shared_ptr<Device>& device) {
    namespace c = crypto::constant;
    // The lambda captures the shared pointer by value, which keeps the device alive as long as the
    // factory holds the function.
    factory.creator =
        [device](const crypto::format::Signature& request) -> std::unique_ptr<crypto::SignatureFactory::Creator> {
        auto attributes = crypto::tools::signedAttributes(request.attributes);
        xml::SignatureContext made = xml::requestContext(request);
        const std::string& type = request.xml.type;
        if (type == c::xml_dsig_gost) {
            return std::make_unique<gost::Creator>(device, std::move(made), std::move(attributes));
        }
        if (type == c::xml_dsig_detached) {
            return std::make_unique<detached::Creator>(device, std::move(made), std::move(attributes));
        }
        if (type == c::xml_dsig_xades) {
            return std::make_unique<xades::Creator>(device, std::move(made), std::move(attributes));
        }
        // A type that matches none of the three constants, an empty one included, ends here
        // instead of raising an error.
        return std::make_unique<Creator>(device, std::move(made), std::move(attributes));
    };
}

}  // namespace korvo::plugin::cryptoki::xmldsig
