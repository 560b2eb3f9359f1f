/*
 * Checks that one exception object can be read from several threads at once, through a pointer to
 * the common base class, for three kinds of error. The errors get their texts before a thread
 * starts; then, one error at a time, four threads compare and count mismatches in an atomic that
 * is read after the joins.
 */
#include "process/crypto_exception.h"
#include "process/cryptoki_exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace crypto = korvo::plugin::crypto::exception;
namespace cryptoki = korvo::plugin::cryptoki::exception;

// Threads that read the texts of one shared error each get the whole text, whatever the others read meanwhile.
TEST(CryptoErrorTextConcurrency, ThreadsReadingOneErrorGetStableTexts) {
    const crypto::CryptoException xmlSigning(crypto::CryptoErrors::XmlSignatureFailed);
    korvo::plugin::exception::setValue(xmlSigning, "signer said no");
    // The expected text gives the code in decimal: 0x80090016 is 2148073494.
    const crypto::SystemException system(0x80090016UL);
    const cryptoki::CryptokiException token(cryptoki::CryptokiException::fromPKCS11(0xA0UL));
    const std::vector<std::pair<const korvo::plugin::exception::Exception*, std::string>> cases = {
        {&xmlSigning, "signer said no"},
        {&system, "CryptoError: 2148073494"},
        {&token, "token error ckr_pin_incorrect, code = 0xa0(ckr_pin_incorrect)"}};
    for (const auto& [error, expected] : cases) {
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Init captures, because a C++17 lambda cannot capture structured bindings by name;
            // each thread gets its own pointer and its own copy of the expected text.
            threads.emplace_back([&, error = error, expected = expected] {
                for (int i = 0; i < 2000; ++i) {
                    if (expected != error->error() || std::string(error->what()).empty()) {
                        ++wrong;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(wrong.load(), 0) << expected;
    }
}

}  // namespace
