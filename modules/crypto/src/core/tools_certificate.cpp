/*
 * Hands certificate loading to the crypto tools: the bytes need just the file description, while
 * the certificate object also takes the session and a store name.
 */
#include "crypto_module/core_access.h"

#include "crypto_core/crypto_tools.h"
#include "crypto_select/certificate_loading.h"

namespace korvo::plugin::module::core {

std::string certificateBytes(const FileInfo& file) {
    return crypto::tools::certificateBytes(file);
}

boost::shared_ptr<crypto::ICertificate> certificate(const boost::weak_ptr<Session>& session, const FileInfo& file,
                                                    const std::string& store) {
    return crypto::tools::certificate(session, file, store);
}

}  // namespace korvo::plugin::module::core
