#include "crypto_core/crypto_registry.h"

#include "fake_crypto_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using korvo::plugin::crypto::CryptoRegistry;
using korvo::plugin::crypto::testing::FakeProvider;

// Request threads look provider names up and fill a provider-table row at once: the name cache and the row
// stay consistent and every thread gets the same answers.
TEST(CryptoRegistryConcurrency, NameCacheAndRowFillingFromFourThreads) {
    const CryptoRegistry registry{{}};
    std::vector<std::thread> threads;
    std::vector<std::string> prefixes(4);
    std::vector<std::set<std::string>> algorithms(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            FakeProvider provider(75, L"Signal-COM CPGOST Cryptographic Provider");
            provider.algorithmSet = {"from thread " + std::to_string(t)};
            for (int i = 0; i < 200; ++i) {
                const auto row = registry.impl()->providerInfo("name " + std::to_string(i % 50));
                EXPECT_FALSE(row);
                prefixes[t] = registry.impl()->providerInfo("Crypto-Pro")->containerPrefix;
                algorithms[t] = registry.algorithms(provider);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(prefixes[t], "cp1");
        EXPECT_EQ(algorithms[t], algorithms[0]);
    }
    EXPECT_EQ(algorithms[0].size(), 1u);
}

}  // namespace
