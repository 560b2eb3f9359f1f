#pragma once

#include "fake_crypto_objects.h"

#include <openssl/types.h>
#include <boost/filesystem/path.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace korvo::plugin::xml_test {

// A crypto provider over OpenSSL and Debian's gost engine in the test process, with a GOST R 34.10-2012 (256) key of
// its own: it hashes with the three GOST digests (by OID; any other gives no hash) and signs the last digest with its
// key the way the CryptoAPI library and the tokens do, the signature's bytes in the reverse of OpenSSL's order. It
// verifies with the public key of the certificate the hash object is made for when that carries DER bytes (as a
// verification's certificate does; bytes that are no certificate verify nothing), else with its own key. It counts
// the hash objects it makes.
class GostTestProvider : public crypto::testing::FakeProvider {
public:
    GostTestProvider();

    boost::shared_ptr<crypto::IHash> hash(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                          boost::string_view algorithm) const override;

    // The key as PEM files for the openssl tool: the private key, and the public key for -pubin.
    void writeKeys(const boost::filesystem::path& privateKey, const boost::filesystem::path& publicKey) const;
    int hashesMade() const { return hashes_; }

private:
    std::shared_ptr<EVP_PKEY> key_;
    mutable std::atomic<int> hashes_{0};
};

}  // namespace korvo::plugin::xml_test
