#include "ssl/certificate.h"
#include "ssl/public_key.h"
#include "ssl/ssl_exception.h"

#include "testsupport/files.h"

#include <openssl/asn1.h>
#include <openssl/err.h>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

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
    std::vector<int> foreignTexts(threadCount, 0);
    std::vector<std::string> subjects(threadCount);
    std::vector<std::string> thumbprints(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = "thread " + std::to_string(t);
            for (int i = 0; i < 100; ++i) {
                try {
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
                        foreignTexts[t] += seen != mine ? 1 : 0;
                    }
                }
                subjects[t] = certificate->subject();
                thumbprints[t] = certificate->thumbprint().value_or("");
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

}  // namespace
