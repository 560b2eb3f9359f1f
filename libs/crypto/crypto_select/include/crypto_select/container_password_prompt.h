#pragma once

#include "crypto_core/container_password_prompt.h"

namespace korvo::plugin::crypto {

// The product's container password prompt: the user's password asked for through the PIN prompt (WincryptAuthHandle),
// never for a CSP of the family that keeps none. Lives as long as the process.
const ContainerPasswordPrompt& containerPasswordPrompt();

// Hands the product's prompt to the CryptoAPI back end; the crypto module does it once it is made.
void handContainerPasswordPrompt();

}  // namespace korvo::plugin::crypto
