#pragma once

#include <openssl/types.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace korvo::plugin::crypto {
struct CsrCreatorParams;
}  // namespace korvo::plugin::crypto

namespace korvo::plugin::ssl {

// The PKCS#10 request for the key: the subject, the enrolment attributes CryptoAPI-style certification authorities
// read (operating system, client and provider information when the attribute list names them; the name-value pairs
// always), and an extension request (key usage, extended key usages, policies, subject sign tool, alternative
// names, identification kind), signed with the key and the digest that suits it. Returns the base64 of the DER on
// one line, without PEM markers; an empty text, with a warning, when there are no parameters. The caller keeps the
// key and an ssl::ENGINE alive during the call. Raises SslException with OpenSSL's text: 50014 a value or an
// extension that cannot be built (an extended key usage or policy that is not a dotted OID, or a known
// extended-key-usage name, carries itself; so does an alternative name that is not ASCII), 50016 the public key,
// 50017 signing, 50018 the output; CryptoException 30024 for an unknown identification kind.
std::string createCsr(evp_pkey_st* key, const boost::shared_ptr<crypto::CsrCreatorParams>& params);

// OpenSSL's key-usage text of the bits in ascending bit order ("nonRepudiation,digitalSignature" for 0xC0); empty
// when no known bit is set.
std::string keyUsageExtension(int bits);

}  // namespace korvo::plugin::ssl
