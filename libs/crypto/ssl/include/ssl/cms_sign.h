#pragma once

#include "crypto_core/signed_attribute.h"
#include "ssl/handles.h"

#include <openssl/types.h>

#include <iosfwd>
#include <memory>
#include <sstream>
#include <vector>

namespace korvo::plugin::ssl {

// The kind of a CMS signature: 0 embeds the signed bytes; every other value leaves them out.
enum class Signature : int { attached = 0, detached = 1 };

// A CAdES-BES CMS SignedData over the stream's bytes (read from its position until it stops being good, in
// 4096-byte blocks, never held whole) with the key, which signs in the token engine the caller keeps loaded, and
// the certificate, which the signature includes. The attributes become signed attributes of the signer in their
// order; a signing time of now (UTCTime) is added last unless one is given. Returns the DER of the ContentInfo,
// positioned at its start. Raises SslException 50007 (no SignedData), 50045 (no content stream), 50046 (the bytes
// could not be read or written, or the signature not be finished), 50019 (an attribute type or OID that cannot be
// used), 50044 (no encoding); CryptoException 30048 for a malformed attribute value. Nothing is returned on failure.
std::unique_ptr<std::stringstream> sign(std::istream& data, evp_pkey_st* key, x509_st* certificate, Signature kind,
                                        const std::vector<crypto::SignedAttribute>& attributes);

// The ASN.1 value of a signed attribute's text by its type: 2 INTEGER (decimal, an optional sign, 32-bit), 4 OCTET
// STRING (hexadecimal digits), 12 UTF8String (the bytes as they are), 23 UTCTime and 24 GeneralizedTime (Unix
// seconds, or "%Y-%m-%dT%H:%M:%SZ"). A UTCTime outside the years 1950 to 2049, which two digits cannot express,
// becomes a GeneralizedTime. Another type raises SslException 50019; a value the type cannot take raises
// CryptoException 30048 carrying the value.
ASN1_TYPE toAsnType(const crypto::SignedAttribute& attribute);

}  // namespace korvo::plugin::ssl
