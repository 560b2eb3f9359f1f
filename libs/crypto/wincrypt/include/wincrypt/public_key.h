#pragma once

#include "crypto_core/public_key.h"

#include <wincrypt_abi/capi_abi.h>

namespace korvo::plugin::wincrypt {

class Buffer;

// The CERT_PUBLIC_KEY_INFO an export wrote; null when the result is too short for one or a pointer of it (the OID
// text, the parameters, the key bits) leaves the result.
const CERT_PUBLIC_KEY_INFO* exportedPublicKeyInfo(const Buffer& exported);

// A subject public key as the library's CERT_PUBLIC_KEY_INFO holds it, copied out of the record: the bytes of the
// public-key bit string without its count of unused bits (for GOST keys the DER OCTET STRING that holds the key, as
// OpenSSL reads it too). A null record gives three empty texts.
crypto::PublicKey toPublicKey(const CERT_PUBLIC_KEY_INFO* info);

}  // namespace korvo::plugin::wincrypt
