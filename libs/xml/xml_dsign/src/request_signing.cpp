#include "xml_dsign/request_signing.h"

#include "dom/dom_signing.h"
#include "dom/reference_chain.h"
#include "stream/streamed_signing.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/format/signature.h"
#include "crypto_core/interpreter.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/converter.h"
#include "xml_document/xpath_bounds.h"

namespace korvo::plugin::xml {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The request's own bounds, once for both roads before either reads the document: the stream parses an XPath
// itself, and would otherwise take one that the parsed document, the dialog's preview and every later reader refuse;
// and the main Reference's chain, which the stream would not take and the parsed road refuse only once the document
// is read. The document's bounds are those of the one reader both roads parse with.
void checkRequest(const SignatureContext& context) {
    for (const std::string* xpath : {&context.elementToSignXPath, &context.signToElementXPath}) {
        if (!xpath->empty()) {
            checkXPath(converter::utf8_to_utf16(*xpath));
        }
    }
    internal::signingSteps(context.transforms);
}

}  // namespace

SignatureContext requestContext(const crypto::format::Signature& request) {
    namespace c = crypto::constant;
    const auto& xml = request.xml;
    const bool require = converter::to_bool(request.timestamp.require);
    SignatureContext context;
    if (xml.type.empty()) {
        context.canonicalization = xml.canonicalization;
        context.referenceNS = xml.referenceNS;
        context.referenceURI = xml.referenceURI;
        context.elementToSignXPath = xml.elementToSignXPath;
        context.signToElementXPath = xml.signToElementXPath;
        for (const std::string& transform : xml.transforms) {
            context.transforms.add(crypto::Interpreter::interpret(transform));
        }
        context.xades = require;
        context.addKeyInfo = converter::to_bool(xml.addKeyInfo);
        // The time stamp a request requires needs the frame it goes into: without it the stamp could not be placed.
        context.timestamp = require;
        return context;
    }
    context.type = xml.type;
    context.canonicalization = c::uri_exc_c14n_noc;
    context.addKeyInfo = true;
    if (xml.type == c::xml_dsig_gost) {
        context.transforms = internal::chainOf(internal::StreamedChain::wholeDocument);
    } else if (xml.type == c::xml_dsig_detached) {
        context.referenceNS = xml.referenceNS;
        context.referenceURI = xml.referenceURI;
        context.elementToSignXPath = xml.elementToSignXPath;
        context.signToElementXPath = xml.signToElementXPath;
        context.transforms = internal::chainOf(internal::StreamedChain::elementSmev);
    } else if (xml.type == c::xml_dsig_xades) {
        context.type = c::xml_dsig_detached;
        context.transforms = internal::chainOf(internal::StreamedChain::wholeDocument);
        context.xades = true;
        context.timestamp = require;
    } else {
        KORVO_THROW(CryptoException(CryptoErrors::TypeNotFound));
    }
    return context;
}

std::unique_ptr<std::stringstream> signDocument(std::istream& data,
                                                const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                const SignatureContext& context) {
    checkRequest(context);
    if (auto streamed =
            internal::signStreamed(data, certificate, context, [&] { internal::checkSigner(certificate); })) {
        return streamed;
    }
    return internal::signParsed(data, certificate, context);
}

}  // namespace korvo::plugin::xml
