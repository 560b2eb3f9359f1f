/*
 * Finds the shared table row that an algorithm OID or a provider name stands for. OIDs are
 * searched for directly in the parameter sets, while names go through a cache guarded by a mutex
 * and then through findRow.
 */
#include "crypto_registry_impl.h"

#include "shared/converter.h"
#include "shared/tools.h"

namespace korvo::plugin::crypto {

namespace {

bool contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

// Expects a lowercase needle. An exact name wins over a partial one, and a partial one over a
// vendor word, wherever the rows stand in the table; within one pass the first row wins.
boost::shared_ptr<IProvider::Info> findRow(const std::vector<boost::shared_ptr<IProvider::Info>>& rows,
                                           const std::wstring& needle) {
    for (const auto& row : rows) {
        if (tools::lowered(row->name) == needle) {
            return row;
        }
    }
    for (const auto& row : rows) {
        if (contains(tools::lowered(row->name), needle)) {
            return row;
        }
    }
    for (const auto& row : rows) {
        for (const auto& vendor : row->vendors) {
            const std::wstring word = tools::lowered(vendor);
            // Either text may contain the other: the word "abc" matches both "abc csp" and "ab".
            // An empty word is skipped because every needle contains it.
            if (!word.empty() && (contains(word, needle) || contains(needle, word))) {
                return row;
            }
        }
    }
    return {};
}

}  // namespace

boost::shared_ptr<IProvider::AlgorithmParamSet> CryptoRegistryImpl::algorithmParamSet(boost::string_view oid) const {
    if (oid.empty()) {
        return {};
    }
    for (const auto& set : algorithmParamSets()) {
        if (oid == set->publicKeyAlgorithm || oid == set->signatureAlgorithm || oid == set->hashAlgorithm ||
            set->parameterSets.count(std::string(oid)) != 0) {
            return set;
        }
    }
    return {};
}

boost::shared_ptr<IProvider::Info> CryptoRegistryImpl::providerInfo(boost::string_view name) const {
    // An empty needle is part of every name, so the partial pass would return the first row.
    if (name.empty()) {
        return {};
    }
    {
        const std::lock_guard<std::mutex> lock(nameCacheMutex_);
        const auto cached = nameCache_.find(name);
        if (cached != nameCache_.end()) {
            return cached->second;
        }
    }
    auto row = findRow(providerInfos(), tools::lowered(converter::cp1251_to_utf16(name)));
    // Only names that mean a row are kept: request texts that mean none would grow the cache without bound.
    if (!row) {
        return row;
    }
    // The search ran unlocked, so another thread may have stored this name meanwhile; emplace then
    // keeps the earlier entry, and that one is returned.
    const std::lock_guard<std::mutex> lock(nameCacheMutex_);
    return nameCache_.emplace(std::string(name), std::move(row)).first->second;
}

}  // namespace korvo::plugin::crypto
