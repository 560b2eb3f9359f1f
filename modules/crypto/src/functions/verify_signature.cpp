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
    const std::unique_ptr<std::istream> signature = FileInfo::toRaw(request->signature);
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
