#include "crypto_core/crypto_constants.h"
#include "crypto_core/format/records.h"
#include "crypto_core/signature_factory.h"
#include "crypto_module/functions.h"
#include "crypto_select/signature_factory_selection.h"

#include "shared/file_info.h"

#include <istream>
#include <memory>

namespace korvo::plugin::module {

bool verifySignature(const boost::weak_ptr<Session>& session,
                     const boost::shared_ptr<crypto::format::VerifySignature>& request) {
    const auto factory = crypto::createSignatureFactory(session, *request);
    // Every back end's factory verifies, a token's too: checking needs no key, only the certificate in the signature.
    const auto validator = factory->validator(*request);
    // An XML signature is bounded as a document that is signed: it is read the same way, from the stream where its
    // signatures allow and parsed whole otherwise.
    const std::unique_ptr<std::istream> signature = request->type == crypto::constant::signature_xmldsig
                                                        ? boundedDocument(request->signature)
                                                        : FileInfo::toRaw(request->signature);
    // The provider text names the store an installed copy of the certificate is looked for in.
    const auto certificate = factory->certificate(request->certificate, request->provider);
    // Only this exact text means detached; every other type carries its data inside the signature.
    if (request->type == "detached") {
        const std::unique_ptr<std::istream> content = FileInfo::toRaw(request->content);
        return (*validator)(certificate, *signature, content.get());
    }
    return (*validator)(certificate, *signature, nullptr);
}

}  // namespace korvo::plugin::module
