#pragma once

#include "crypto_core/forward.h"
#include "wincrypt/buffer.h"

#include <wincrypt_abi/capi_abi.h>

#include <boost/shared_ptr.hpp>

#include <istream>
#include <string>

// CryptoAPI message operations that the key, request and signature classes share: streaming a CMS message through
// the library, verifying a CMS signature, the signer certificate of a message, the digest of a public key, and the
// trial signature that proves a certificate's private key.
namespace korvo::plugin::wincrypt {

class Certificate;

namespace tools {

// The CERT_INFO (issuer and serial only) that names the signer's certificate, its pointers into the buffer;
// SystemException when the library refuses or reports nothing.
Buffer certInfo(::HCRYPTMSG message, DWORD signerIndex);
// The digest of the public key's bit string with the algorithm on the provider; empty for a null record.
std::string exportHashInfoFromPubKey(const crypto::IProvider& provider, const CERT_PUBLIC_KEY_INFO* info,
                                     ALG_ID algorithm);

// Feeds the whole stream, from its start, to a message being decoded, in blocks of 4096 bytes, the last one
// marked final (one empty final block for an empty stream). SystemException when the library refuses a block,
// ApplicationException when the stream cannot be read: a read error never passes for the end of the data.
bool read(::HCRYPTMSG message, std::istream& stream);

// True when the CMS signature verifies with the signer certificate the message carries, over its own content or,
// for a detached signature, over `content`. When `signer` is given, a message signed by any other certificate
// is not valid. Never raises: every failure is false, and those with a text are logged.
bool verify(std::istream& signature, std::istream* content,
            const boost::shared_ptr<crypto::ICertificate>& signer = boost::shared_ptr<crypto::ICertificate>());

// The certificate of the message's first signer among those the message carries; null when it is not there.
// SystemException when the message's certificates cannot be opened or it names no signer.
boost::shared_ptr<Certificate> certificate(::HCRYPTMSG message);

// The private key of the certificate, proven by a trial signature; it may ask for the container's password. A
// library failure is logged and becomes CryptoException 30001; a cancelled prompt keeps its own error.
boost::shared_ptr<crypto::IPrivateKey> privateKey(const boost::shared_ptr<crypto::ICertificate>& certificate);
// Signs four bytes with the key and drops the message; CryptoException 30001 when the key writes nothing.
void sign(const boost::shared_ptr<crypto::IPrivateKey>& key);

}  // namespace tools
}  // namespace korvo::plugin::wincrypt
