#pragma once

#include "records.h"

#include <cstddef>

namespace softtoken {

// PINs are kept only as salted PBKDF2-HMAC-SHA256 hashes; a match gives every try back, a mismatch costs one.
namespace pin {

constexpr CK_ULONG minLength = 4;
constexpr CK_ULONG maxLength = 32;
constexpr CK_ULONG defaultLimit = 10;

// A new PIN record for the bytes with all tries left.
PinRecord make(const unsigned char* pin, std::size_t length, CK_ULONG limit);
// Whether the bytes are the PIN (constant-time comparison of the hashes).
bool matches(const PinRecord& record, const unsigned char* pin, std::size_t length);
// Tries the bytes against an unlocked record: CKR_OK with the tries restored, or CKR_PIN_INCORRECT with one try
// fewer. The record must be saved afterwards in both cases.
CK_RV attempt(PinRecord& record, const unsigned char* pin, std::size_t length);
// The token-information flags of the user and SO PIN states (count low, final try, locked).
CK_FLAGS flags(const TokenRecord& token);

}  // namespace pin
}  // namespace softtoken
