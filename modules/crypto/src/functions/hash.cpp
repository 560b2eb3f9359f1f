#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

boost::shared_ptr<crypto::format::HashResponse> hash(const boost::weak_ptr<Session>& /*session*/,
                                                     const boost::shared_ptr<crypto::ICertificate>& /*certificate*/,
                                                     const FileInfo& /*file*/, const std::string& /*provider*/,
                                                     const std::string& /*algorithm*/) {
    notAvailableYet("hashing");
}

}  // namespace korvo::plugin::module
