#pragma once

#include "crypto_core/container_password_prompt.h"

namespace korvo::plugin::crypto {

// The product's container password prompt: the user's password asked for through the PIN prompt (WincryptAuthHandle),
// never for a CSP of the family that keeps none. Lives as long as the process; the choosers give it to the CryptoAPI
// back end's objects they make.
const ContainerPasswordPrompt& containerPasswordPrompt();

}  // namespace korvo::plugin::crypto
