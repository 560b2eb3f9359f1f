#include "crypto_module.h"

namespace korvo::plugin::module {

Crypto::Crypto() = default;

}  // namespace korvo::plugin::module
