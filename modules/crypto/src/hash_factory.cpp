#include "crypto_module/hash_factory.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/i_hash.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/oid.h"
#include "process/crypto_exception.h"

#include "process/exception.h"
#include "shared/hex.h"
#include "shared/tools.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <istream>
#include <map>
#include <vector>

namespace korvo::plugin::module {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

constexpr std::size_t blockSize = 65536;

const std::map<std::string, QCryptographicHash::Algorithm>& algorithms() {
    static const std::map<std::string, QCryptographicHash::Algorithm> table = {
        {crypto::constant::md4, QCryptographicHash::Md4},       {crypto::constant::md5, QCryptographicHash::Md5},
        {crypto::constant::sha1, QCryptographicHash::Sha1},     {crypto::constant::sha224, QCryptographicHash::Sha224},
        {crypto::constant::sha256, QCryptographicHash::Sha256}, {crypto::constant::sha384, QCryptographicHash::Sha384},
        {crypto::constant::sha512, QCryptographicHash::Sha512},
    };
    return table;
}

// Provider types preferred for a GOST hash when several providers offer it.
const std::map<std::string, std::set<crypto::IProvider::Type>>& algorithmProviders() {
    static const std::map<std::string, std::set<crypto::IProvider::Type>> table = {
        {oid::cpGostR3411, {2, 75}},
        {oid::cpGostR3411_12_256, {77, 80}},
        {oid::cpGostR3411_12_512, {78, 81}},
    };
    return table;
}

// A read error is never the end of the document: no digest of part of the data.
[[noreturn]] void raiseUnreadable() {
    exception::ApplicationException failure(exception::ApplicationErrors::generalError);
    exception::setValue(failure, "hash: the data could not be read");
    KORVO_THROW(failure);
}

// Streams of any size are hashed block by block, so memory stays flat whatever the document's length.
std::string qtHash(QCryptographicHash::Algorithm algorithm, std::istream& data) {
    QCryptographicHash hash(algorithm);
    std::vector<char> buffer(blockSize);
    while (data.good()) {
        data.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (data.bad()) {
            raiseUnreadable();
        }
        hash.addData(buffer.data(), static_cast<int>(data.gcount()));
    }
    const QByteArray digest = hash.result();
    return hex::encode(boost::string_view(digest.constData(), static_cast<std::size_t>(digest.size())));
}

// The provider gives the digest in its own byte order; the text is made from the bytes reversed and then written
// last byte first, so the two reversals cancel. GOST R 34.11-94 digests go out with the two hex digits of each byte
// exchanged: the form the pages that call "hash" compare against.
std::string providerHash(const crypto::IProvider& provider, const std::string& algorithm, std::istream& data) {
    const auto hash = provider.hash({}, algorithm);
    if (!hash) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSupportedByProvider));
    }
    std::string digest = hash->create(data);
    std::reverse(digest.begin(), digest.end());
    if (algorithm == oid::cpGostR3411) {
        digest = tools::invert(digest);
    }
    return hex::encode(digest, "", true);
}

}  // namespace

HashFactory::Function HashFactory::create(const std::string& algorithm) {
    if (algorithm.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSpecified));
    }
    const auto found = algorithms().find(algorithm);
    if (found == algorithms().end()) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSupported));
    }
    const QCryptographicHash::Algorithm qtAlgorithm = found->second;
    return [qtAlgorithm](std::istream& data) { return qtHash(qtAlgorithm, data); };
}

HashFactory::Result HashFactory::create(const std::string& algorithm,
                                        const std::set<boost::shared_ptr<crypto::IProvider>>& providers) {
    if (algorithm.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSpecified));
    }
    if (crypto::constant::hash_algorithms.count(algorithm) == 0) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSupported));
    }
    // Without candidates a GOST OID falls to the Qt table, which refuses it with 30021.
    if (providers.empty() || crypto::constant::hash_gost_algorithms.count(algorithm) == 0) {
        return {create(algorithm), {}};
    }
    const auto provider = internal::findBestProviderForAlgorithm(algorithm, providers);
    return {[provider, algorithm](std::istream& data) { return providerHash(*provider, algorithm, data); }, provider};
}

namespace internal {

boost::shared_ptr<crypto::IProvider> findBestProviderForAlgorithm(
    const std::string& algorithm, const std::set<boost::shared_ptr<crypto::IProvider>>& providers) {
    std::vector<boost::shared_ptr<crypto::IProvider>> candidates;
    for (const auto& provider : providers) {
        if (provider && provider->algorithms().count(algorithm) != 0) {
            candidates.push_back(provider);
        }
    }
    if (candidates.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSupportedByProvider));
    }
    const auto preferred = algorithmProviders().find(algorithm);
    if (candidates.size() == 1 || preferred == algorithmProviders().end()) {
        return candidates.front();
    }
    for (const auto& candidate : candidates) {
        if (preferred->second.count(candidate->type()) != 0) {
            return candidate;
        }
    }
    return candidates.front();
}

}  // namespace internal
}  // namespace korvo::plugin::module
