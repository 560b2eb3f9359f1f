#pragma once

#include "crypto_core/crypto_registry.h"

#include <map>
#include <mutex>

namespace korvo::plugin::crypto {

// The registry's implementation, one per deliverable; its tables are built on first use and kept until exit.
class CryptoRegistryImpl : public CryptoRegistry::Impl {
public:
    std::set<boost::shared_ptr<ICertificate>> certificates(const boost::weak_ptr<Session>& session,
                                                           const boost::optional<std::string>& store) const override;
    std::set<boost::shared_ptr<IProvider>> providers(const boost::weak_ptr<Session>& session,
                                                     const boost::optional<IProvider::Type>& type) const override;
    std::set<boost::shared_ptr<ICertificateStore>> stores(
        const boost::weak_ptr<Session>& session, const boost::optional<ICertificateStore::Type>& type) const override;
    std::set<boost::shared_ptr<cryptoki::Device>> devices(const boost::weak_ptr<Session>& session) const override;
    const std::vector<boost::shared_ptr<IProvider::AlgorithmParamSet>>& algorithmParamSets() const override;
    const std::vector<boost::shared_ptr<IProvider::Info>>& providerInfos() const override;
    boost::shared_ptr<IProvider::AlgorithmParamSet> algorithmParamSet(boost::string_view oid) const override;
    boost::shared_ptr<IProvider::Info> providerInfo(boost::string_view name) const override;
    boost::shared_ptr<ICertificateStore> store(const boost::weak_ptr<Session>& session,
                                               boost::string_view name) const override;
    boost::shared_ptr<ICertificate::Info> certificateInfo(const boost::weak_ptr<Session>& session,
                                                          const boost::shared_ptr<ICertificate>& certificate,
                                                          boost::string_view store) const override;

private:
    mutable std::mutex nameCacheMutex_;
    // Earlier answers of providerInfo by name; names that mean no row are not kept.
    mutable std::map<std::string, boost::shared_ptr<IProvider::Info>, std::less<>> nameCache_;
};

}  // namespace korvo::plugin::crypto
