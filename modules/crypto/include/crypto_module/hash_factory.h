#pragma once

#include "crypto_core/forward.h"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <iosfwd>
#include <set>
#include <string>

namespace korvo::plugin::module {

// Makes the hash functions of "hash" and of the signing dialog's copy-hash action: Qt's general-purpose hashes by
// name ("md4" to "sha512"), and the GOST hashes by OID on a crypto provider chosen among candidates.
class HashFactory {
public:
    // Digests the whole stream and returns the digest as hexadecimal text.
    using Function = std::function<std::string(std::istream&)>;

    // A hash function and the provider that computes it (empty for a Qt hash).
    struct Result {
        Function function;
        boost::shared_ptr<crypto::IProvider> provider;
    };

    // The Qt hash of the name (exact case), lower-case hex. CryptoException 30015 for an empty name, 30021 for a
    // name Qt's table lacks.
    static Function create(const std::string& algorithm);
    // For a GOST hash OID, a hash on the best provider of the set, upper-case hex; for another known name, the Qt
    // hash. CryptoException 30015 (empty), 30021 (unknown name, or a GOST OID with no provider at all), 30023 (no
    // provider of the set lists the OID).
    static Result create(const std::string& algorithm, const std::set<boost::shared_ptr<crypto::IProvider>>& providers);
};

namespace internal {

// The first provider, in the set's order, that lists the algorithm; among several the first whose type is
// preferred for it. CryptoException 30023 when none lists it.
boost::shared_ptr<crypto::IProvider> findBestProviderForAlgorithm(
    const std::string& algorithm, const std::set<boost::shared_ptr<crypto::IProvider>>& providers);

}  // namespace internal
}  // namespace korvo::plugin::module
