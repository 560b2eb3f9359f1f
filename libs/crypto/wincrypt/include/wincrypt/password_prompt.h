#pragma once

#include "crypto_core/container_password_prompt.h"

namespace korvo::plugin::wincrypt {

// Opens the container of the request through the prompt that the certificate was made with: true when it needs no
// password or the user's was accepted. "Crypto" 30053 without a prompt (a certificate made outside the choosers that
// was given none); the prompt's own errors pass through.
bool unlockContainer(const crypto::ContainerPasswordPrompt* prompt,
                     const crypto::ContainerPasswordPrompt::Request& request);

}  // namespace korvo::plugin::wincrypt
