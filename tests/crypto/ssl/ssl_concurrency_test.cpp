/*
 * Runs the OpenSSL wrappers from four threads at once, to show that error text stays with its
 * thread and that a shared certificate and a shared key hold up. One case raises failures while
 * reading the certificate; the other loads the engine around each signature. Workers write to
 * their own slot of vectors sized beforehand or to an atomic counter, and the main thread reads
 * the results after joining, so no lock is needed.
 */
#include "crypto_core/ssl_exception.h"
#include "ssl/certificate.h"
#include "ssl/cms_sign.h"
#include "ssl/engine.h"
#include "ssl/public_key.h"

#include "support/signer.h"

#include "rtengine/standin_control.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <openssl/asn1.h>
#include <openssl/err.h>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ssl = korvo::plugin::ssl;

namespace {

// Request threads read one shared certificate and raise OpenSSL failures at once: every thread reports only the
// lines its own calls queued, and the shared certificate answers every thread alike.
TEST(SslConcurrency, FailuresCarryTheirOwnThreadsTextWhileThreadsShareACertificate) {
    const auto certificate = boost::make_shared<ssl::Certificate>(
        korvo::plugin::testsupport::readFile(boost::filesystem::path(KORVO_SSL_TEST_DATA) / "gost2012_256.pem"));
    constexpr int threadCount = 4;
    std::vector<std::thread> threads;
    // One slot per thread, sized before the first thread starts. The vector must not grow while
    // they run, as that would move slots being written.
    std::vector<int> foreignTexts(threadCount, 0);
    std::vector<std::string> subjects(threadCount);
    std::vector<std::string> thumbprints(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        // The index is captured by value because the loop changes it while threads run. The rest
        // is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            const std::string own = "thread " + std::to_string(t);
            for (int i = 0; i < 100; ++i) {
                try {
                    // The lambda queues a line naming this thread and returns 0, which the check
                    // treats as a failed call.
                    KORVO_SSL_CHECK(([&] {
                                        ERR_raise_data(ERR_LIB_ASN1, ASN1_R_TOO_LONG, "%s", own.c_str());
                                        return 0;
                                    }()),
                                    ssl::exception::Codes::GeneralError);
                } catch (const ssl::exception::SslException& e) {
                    const std::string& text = e.record().text;
                    for (int other = 0; other < threadCount; ++other) {
                        const bool mine = other == t;
                        const bool seen = text.find("thread " + std::to_string(other)) != std::string::npos;
                        // Counts both kinds of mistake: another thread's name present, or this
                        // thread's own name missing. The search needs single-digit numbers, since
                        // "thread 1" would also be found in "thread 10".
                        foreignTexts[t] += seen != mine ? 1 : 0;
                    }
                }
                subjects[t] = certificate->subject();
                // A missing thumbprint becomes an empty string and then fails the check for 20
                // bytes.
                thumbprints[t] = certificate->thumbprint().value_or("");
                // The key itself is not compared; the call puts the shared certificate's key
                // access under the same load.
                certificate->publicKey()->key();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(foreignTexts[t], 0) << t;
        EXPECT_EQ(subjects[t], subjects[0]);
        EXPECT_EQ(thumbprints[t].size(), 20U);
        EXPECT_EQ(thumbprints[t], thumbprints[0]);
    }
}

// Four request threads each load the engine around their own signatures, their lifetimes overlapping in every
// order: no thread's signature loses the engine's algorithms under it, and afterwards nothing stays loaded.
TEST(SslConcurrency, OverlappingEngineLifetimesEachSignWithTheEngineAlive) {
    const korvo::plugin::testsupport::TempDir folder;
    ssl_test::Signer signer;
    {
        const ssl::ENGINE engine;
        // The signer is made while an engine is loaded but declared outside the block, so its key
        // and certificate outlive that engine. The count below confirms that they keep no load of
        // their own.
        signer = ssl_test::makeSigner(ssl_test::keyKind("gost2012_256"), folder.path());
    }
    ASSERT_TRUE(signer.key);
    ASSERT_EQ(rt_eng_standin_load_count(), 0u);
    const std::string data = rtengine_test::patternBytes(10000);
    const std::string expectedDigest = rtengine_test::digest(EVP_get_digestbyname("md_gost12_256"), data);

    constexpr int threadCount = 4;
    std::atomic<int> failures{0};
    std::vector<std::string> lastSignatures(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                try {
                    // A new lifetime for each of the 25 rounds; it ends after the signature is
                    // stored, while other threads may be anywhere in theirs.
                    const ssl::ENGINE engine;
                    if (rtengine_test::digest(EVP_get_digestbyname("gost2012_256"), data) != expectedDigest) {
                        ++failures;
                    }
                    std::istringstream in(data);
                    lastSignatures[t] =
                        ssl::sign(in, signer.key.get(), signer.certificate.get(), ssl::Signature::detached, {})->str();
                } catch (const std::exception& e) {
                    // An exception leaving a thread's function would end the whole process, so it
                    // is recorded as a test failure here.
                    ADD_FAILURE() << e.what();
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rt_eng_standin_load_count(), 0u);
    for (int t = 0; t < threadCount; ++t) {
        // Checks the last signature of each thread, after all have finished. The signature is
        // detached, so the signed data has to be passed along.
        const auto verified = ssl_test::verifyCms(folder.path(), lastSignatures[t], signer, &data);
        EXPECT_EQ(verified.exitCode, 0) << t << ": " << verified.output;
    }
}

}  // namespace
