#pragma once

#include "fake_crypto_objects.h"

#include "crypto_core/i_hash.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <istream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace korvo::plugin::xml_test {

// A provider whose hash objects compute nothing real: the digest of data is "<algorithm>:<data>" (or `digest` when
// set), the signature is the provider's `signature` bytes, and a signature verifies when it equals them. It records
// the algorithm of every hash object it makes and counts them, so a test sees who was asked for what.
class RecordingProvider : public crypto::testing::FakeProvider {
public:
    explicit RecordingProvider(std::string signature, std::wstring name = L"recording provider")
        : FakeProvider(80, std::move(name)), signature(std::move(signature)) {}

    const std::string signature;
    std::string digest;

    boost::shared_ptr<crypto::IHash> hash(const boost::shared_ptr<crypto::ICertificate>&,
                                          boost::string_view algorithm) const override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            algorithms_.emplace_back(algorithm);
        }
        ++made_;
        return boost::make_shared<Hash>(*this, std::string(algorithm));
    }

    std::vector<std::string> askedFor() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return algorithms_;
    }
    int hashesMade() const { return made_; }

private:
    class Hash : public crypto::IHash {
    public:
        Hash(const RecordingProvider& provider, std::string algorithm)
            : provider_(provider), algorithm_(std::move(algorithm)) {}

        std::string create(std::istream& data) override {
            const std::string bytes{std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>()};
            return provider_.digest.empty() ? algorithm_ + ":" + bytes : provider_.digest;
        }
        std::string sign() override { return provider_.signature; }
        bool verify(boost::string_view signature) override { return signature == provider_.signature; }

    private:
        const RecordingProvider& provider_;
        std::string algorithm_;
    };

    mutable std::mutex mutex_;
    mutable std::vector<std::string> algorithms_;
    mutable std::atomic<int> made_{0};
};

// A certificate that names its provider and hash algorithm; its DER bytes are whatever a test sets.
inline boost::shared_ptr<crypto::testing::FakeCertificate> certificateOf(
    const boost::shared_ptr<crypto::IProvider>& provider, const std::string& hashOid) {
    auto certificate = boost::make_shared<crypto::testing::FakeCertificate>();
    certificate->keyProvider = provider;
    certificate->hashAlgorithmOid = hashOid;
    return certificate;
}

}  // namespace korvo::plugin::xml_test
