#pragma once

#include "crypto_core/crypto_registry.h"

#include <map>
#include <mutex>

namespace korvo::plugin::crypto {

// The provider table's implementation, one per deliverable; its tables are built on first use and kept until exit.
class CryptoRegistryImpl : public CryptoRegistry::Impl {
public:
    const std::vector<boost::shared_ptr<IProvider::AlgorithmParamSet>>& algorithmParamSets() const override;
    const std::vector<boost::shared_ptr<IProvider::Info>>& providerInfos() const override;
    boost::shared_ptr<IProvider::AlgorithmParamSet> algorithmParamSet(boost::string_view oid) const override;
    boost::shared_ptr<IProvider::Info> providerInfo(boost::string_view name) const override;

private:
    mutable std::mutex nameCacheMutex_;
    // Earlier answers of providerInfo by name; names that mean no row are not kept.
    mutable std::map<std::string, boost::shared_ptr<IProvider::Info>, std::less<>> nameCache_;
};

}  // namespace korvo::plugin::crypto
