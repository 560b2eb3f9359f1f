#pragma once

#include "crypto_core/i_hash.h"
#include "wincrypt/scoped_handle.h"

#include <wincrypt_abi/capi_abi.h>

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <istream>
#include <string>

namespace korvo::plugin::wincrypt {

class PrivateKey;

// A digest made by the CryptoAPI library; made for a certificate it also signs the digest with the certificate's
// private key and checks a signature over it with the certificate's public key. One object serves one operation:
// `create` once, then `sign` or `verify` on the value it fed.
class Hash : public crypto::IHash {
public:
    // Signing and verifying with the certificate: opens its private key, which may ask for the container's
    // password. SystemException for an OID the library does not know or a key without a provider context.
    Hash(const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view oid);
    // Hashing on a provider (a silent verification context when it names no container). SystemException for an OID
    // the library does not know, CryptoException 30004 when no context can be acquired.
    Hash(const crypto::IProvider& provider, boost::string_view oid);
    Hash(const crypto::IProvider& provider, ALG_ID algorithm);
    // Hashing on a provider and checking signatures with the certificate's public key: its private key is never
    // opened, so anybody's signature can be checked. `sign` has no key to sign with.
    Hash(const crypto::IProvider& provider, boost::string_view oid, boost::shared_ptr<crypto::ICertificate> verifier);
    ~Hash() override;

    // Feeds the stream in blocks of 4096 bytes (read 64 KiB at a time) and returns the value in the library's byte
    // order. A stream that fails to read (not its end) is an error, never the digest of part of the data.
    std::string create(std::istream& data) override;
    // Signs with the key-exchange key, then with the signature key; the first failure is the one reported. The
    // signature is in the library's byte order.
    std::string sign() override;
    // False for a signature that does not match; every other failure raises. The signature is in the library's byte
    // order. A hash made without a certificate has no key to verify with: CryptoException 30002.
    bool verify(boost::string_view signature) override;

private:
    void open(ALG_ID algorithm);
    std::string signImpl(DWORD keySpec);

    boost::shared_ptr<crypto::ICertificate> certificate_;
    boost::shared_ptr<PrivateKey> privateKey_;
    HCRYPTPROV provider_;
    HCRYPTHASH hash_;
};

}  // namespace korvo::plugin::wincrypt
