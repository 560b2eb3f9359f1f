#include "crypto_core/crypto_registry.h"

#include "fake_crypto_objects.h"
#include "wincrypt/provider.h"

#include <gtest/gtest.h>

#include <atomic>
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

// A CSP lists the certificates of its containers by the algorithms of its table row while another request fills
// that row for the first time. Row 4 (Signal-COM ECGOST) starts empty and is filled by no other test here.
TEST(CryptoRegistryConcurrency, CertificateListingReadsARowWhileItIsFilled) {
    const std::wstring name = L"Signal-COM ECGOST Cryptographic Provider";
    const CryptoRegistry registry{{}};
    FakeProvider filler(129, name);
    filler.algorithmSet = {"1.2.643.2.2.19"};
    const korvo::plugin::wincrypt::Provider lister(129, name);

    std::atomic<int> waiting{2};
    std::set<std::string> filled;
    std::size_t listed = 1;
    const auto start = [&waiting] {
        --waiting;
        while (waiting.load() > 0) {
            std::this_thread::yield();
        }
    };
    std::thread fill([&] {
        start();
        filled = registry.algorithms(filler);
    });
    std::thread list([&] {
        start();
        // No provider library beside this program: the listing reads the row, then finds no container.
        listed = lister.certificates().size();
    });
    fill.join();
    list.join();
    EXPECT_EQ(filled, filler.algorithmSet);
    EXPECT_EQ(listed, 0u);
}

}  // namespace
