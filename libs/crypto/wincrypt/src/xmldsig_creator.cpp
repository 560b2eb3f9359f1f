/*
 * Signs XML documents and connects signature requests to the classes that serve them. The function
 * fill() installs two callbacks in a factory: one builds a signing context from the request and
 * picks a creator by its XML signature type, the other hands out a validator. A creator keeps its
 * context and, when called, passes it to xml::signDocument with the data and the certificate. A
 * cancellation by the user leaves as an application error.
 */
#include "wincrypt/xmldsig.h"

#include "backend_internal.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/format/signature.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/converter.h"
#include "xml_dsign/request_signing.h"

#include <sstream>
#include <utility>

namespace korvo::plugin::wincrypt::xmldsig {

Creator::Creator(xml::SignatureContext context, std::vector<crypto::SignedAttribute> attributes)
    : wincrypt::Creator(0, std::move(attributes)), context_(std::move(context)) {}

Creator::~Creator() = default;

std::unique_ptr<std::stringstream> Creator::operator()(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                       std::istream& data) const {
    try {
        return xml::signDocument(data, certificate, context_);
    } catch (const crypto::exception::SystemException& e) {
        // The code holds the library's 32-bit error as an int.
        if (internal::cancelledByUser(static_cast<DWORD>(e.code().value()))) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
        }
        // The bare throw passes the caught exception on unchanged, so the caller still sees the
        // library's error code.
        throw;
    }
}

void fill(SignatureFactory& factory) {
    namespace c = crypto::constant;
    factory.creator =
        [](const crypto::format::Signature& request) -> std::unique_ptr<crypto::SignatureFactory::Creator> {
        xml::SignatureContext made = xml::requestContext(request);
        const std::string& type = request.xml.type;
        if (type == c::xml_dsig_gost) {
            return std::make_unique<gost::Creator>(std::move(made), std::vector<crypto::SignedAttribute>());
        }
        if (type == c::xml_dsig_detached) {
            return std::make_unique<detached::Creator>(std::move(made), std::vector<crypto::SignedAttribute>());
        }
        // Only this branch takes attributes from the request; the other creators get an empty
        // list.
        if (type == c::xml_dsig_xades) {
            return std::make_unique<xades::Creator>(std::move(made),
                                                    crypto::tools::signedAttributes(request.attributes));
        }
        // A type that matches none of the three constants ends here instead of being rejected.
        return std::make_unique<Creator>(std::move(made), std::vector<crypto::SignedAttribute>());
    };
    factory.validator =
        [](const crypto::format::VerifySignature&) -> std::unique_ptr<crypto::SignatureFactory::Validator> {
        return std::make_unique<Validator>();
    };
}

}  // namespace korvo::plugin::wincrypt::xmldsig
