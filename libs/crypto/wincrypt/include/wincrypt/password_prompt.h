#pragma once

#include "crypto_core/container_password_prompt.h"

namespace korvo::plugin::wincrypt {

// Hands the back end the prompt that asks for container passwords; the product's crypto module hands its own once
// it is made. Null takes it back. The prompt must outlive every use.
void usePasswordPrompt(const crypto::ContainerPasswordPrompt* prompt);

// Opens the container of the request through the prompt handed: true when it needs no password or the user's was
// accepted. "Crypto" 30053 when no prompt was handed; the prompt's own errors pass through.
bool unlockContainer(const crypto::ContainerPasswordPrompt::Request& request);

}  // namespace korvo::plugin::wincrypt
