#include "crypto_core/crypto_registry.h"

#include "crypto_registry_impl.h"

#include <boost/make_shared.hpp>

#include <mutex>
#include <utility>

namespace korvo::plugin::crypto {

namespace {

// The rows are shared with every caller; their algorithm sets change only under this lock.
std::mutex& rowFillMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

CryptoRegistry::Impl::~Impl() = default;

CryptoRegistry::CryptoRegistry(boost::weak_ptr<Session> session) : session_(std::move(session)) {}

boost::shared_ptr<CryptoRegistry::Impl> CryptoRegistry::impl() const {
    static const boost::shared_ptr<Impl> instance = boost::make_shared<CryptoRegistryImpl>();
    return instance;
}

std::set<std::string> CryptoRegistry::algorithms(const IProvider& provider) const {
    static const auto& rows = impl()->providerInfos();

    boost::shared_ptr<IProvider::Info> row;
    for (const auto& candidate : rows) {
        if (candidate->type == provider.type() && candidate->name == provider.name()) {
            row = candidate;
            break;
        }
    }
    if (!row) {
        return {};
    }
    {
        const std::lock_guard<std::mutex> lock(rowFillMutex());
        if (!row->algorithms.empty()) {
            return row->algorithms;
        }
    }
    // The provider is asked outside the lock; a provider that throws leaves the row empty for a later call.
    auto offered = provider.algorithms();
    const std::lock_guard<std::mutex> lock(rowFillMutex());
    if (row->algorithms.empty()) {
        row->algorithms = std::move(offered);
    }
    return row->algorithms;
}

std::set<std::string> CryptoRegistry::rowAlgorithms(const IProvider::Info& row) const {
    const std::lock_guard<std::mutex> lock(rowFillMutex());
    return row.algorithms;
}

}  // namespace korvo::plugin::crypto
