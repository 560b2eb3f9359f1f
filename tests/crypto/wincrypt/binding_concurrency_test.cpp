// First calls from several threads at once: one loader per deliverable, slots bound once, the same answers on
// every thread. Also run under ThreadSanitizer.
#include "support/wincrypt_test_support.h"

#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"
#include "wincrypt/wincrypt_handler.h"
#include "wincrypt/wincrypt_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::wincrypt {
namespace {

TEST(BindingConcurrency, FirstCallsFromManyThreadsShareOneLoaderAndAgree) {
    const auto& fake = wincrypt_test::fake();
    fake.reset();
    const std::string name("Crypto-Pro GOST R 34.10-2012 KC1 CSP\0", 37);
    fake.provider(80, name.data(), static_cast<std::uint32_t>(name.size()), 0);
    fake.payload("CryptGetProvParam", name.data(), static_cast<std::uint32_t>(name.size()));

    constexpr int threadCount = 8;
    std::atomic<int> waiting{threadCount};
    std::vector<const WincryptLoader*> loaders(threadCount);
    std::vector<std::string> names(threadCount);
    std::vector<std::map<DWORD, std::wstring>> listings(threadCount);
    std::vector<DWORD> errors(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            // Start together, so that the first calls overlap.
            --waiting;
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            names[i] = CryptGetProvParamEx(1, PP_NAME).str();
            listings[i] = EnumProvidersEx();
            loaders[i] = internal::Handler::get(internal::Handler::get()).get();
            // The library's last error belongs to each thread.
            SetLastErrorEx(static_cast<DWORD>(100 + i));
            std::this_thread::yield();
            errors[i] = GetLastErrorEx();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < threadCount; ++i) {
        EXPECT_EQ(loaders[i], loaders[0]);
        EXPECT_EQ(names[i], "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
        EXPECT_EQ(listings[i].size(), 1u);
        EXPECT_EQ(errors[i], static_cast<DWORD>(100 + i));
    }
    EXPECT_EQ(fake.calls("CryptGetProvParam"), 2u * threadCount);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt
