#pragma once

#include "crypto_core/public_key.h"

#include <openssl/types.h>

namespace korvo::plugin::ssl {

// The subject public key of an X.509 certificate or of a public-key info, read without decoding the key itself, so
// that keys of algorithms no loaded engine or provider knows (GOST without the gost engine) read all the same. A null
// record, or one whose algorithm cannot be read, gives three empty texts; parameters of a type OpenSSL cannot write
// back give empty parameters.
crypto::PublicKey toPublicKey(const x509_st* certificate);
crypto::PublicKey toPublicKey(const X509_pubkey_st* info);

}  // namespace korvo::plugin::ssl
