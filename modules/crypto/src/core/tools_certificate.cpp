#include "crypto_module/core_access.h"
#include "crypto_module/not_available.h"

#include "shared/file_info.h"

namespace korvo::plugin::module::core {

boost::shared_ptr<crypto::ICertificate> certificate(const boost::weak_ptr<Session>& /*session*/, const FileInfo& file,
                                                    const std::string& /*store*/) {
    if (file.path.empty() && file.content.empty()) {
        return {};
    }
    notAvailableYet("certificates from files and stores (crypto tools)");
}

}  // namespace korvo::plugin::module::core
