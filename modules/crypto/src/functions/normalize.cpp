#include "crypto_module/functions.h"
#include "crypto_module/not_available.h"

namespace korvo::plugin::module {

std::string normalize(const FileInfo& /*file*/, const std::string& /*algorithm*/) {
    notAvailableYet("XML normalisation");
}

}  // namespace korvo::plugin::module
