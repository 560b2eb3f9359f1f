#pragma once

#include "crypto_core/token_services.h"

namespace korvo::plugin::crypto {

// The product's token services: a token's certificate data read by the OpenSSL back end, the user's PIN asked for
// through the PIN prompt (TokenAuthHandle). Every token module and the crypto factory use them; they live as long as
// the process.
const TokenServices& tokenServices();

}  // namespace korvo::plugin::crypto
