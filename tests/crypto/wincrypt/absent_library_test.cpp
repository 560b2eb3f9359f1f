// The binding in a folder without libcapi20: every call that needs the library fails with "Crypto" 30004, the
// provider listing finds none, releases of nothing still succeed.
#include "support/wincrypt_test_support.h"

#include "process/crypto_exception.h"
#include "shared/path_registry.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"
#include "wincrypt/wincrypt_handler.h"

#include <testsupport/log_capture.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin::wincrypt {
namespace {

using crypto::exception::CryptoException;
using crypto::exception::SystemException;

// First in this file: the loader is made once per process, and its warning with it.
TEST(AbsentLibrary, ProviderListingIsEmptyAndTheLoaderWarnsOnce) {
    testsupport::LogCapture log;
    EXPECT_TRUE(EnumProvidersEx().empty());
    EXPECT_TRUE(EnumProvidersEx().empty());
    const std::string prefix = "Append lib '" + PathRegistry::cryptoProResourceFile().string() + "' failed: ";
    const auto warnings = log.texts("Append lib '");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].compare(0, prefix.size(), prefix), 0) << warnings[0];
    EXPECT_EQ(warnings[0].back(), '\n');
    // No library is open, so a missing function is not logged; the provider slot reports 0 on every call.
    EXPECT_TRUE(log.texts("0, function=").empty());
    EXPECT_EQ(log.texts("cryptEnumProvidersFunction_"), std::vector<std::string>(2, "cryptEnumProvidersFunction_ =0"));
}

int cryptoCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const CryptoException& e) {
        return e.code().value();
    }
    return 0;
}

TEST(AbsentLibrary, EveryCallThatNeedsTheLibraryFailsWith30004) {
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"CertOpenStore", [] { CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr); }},
        {"CryptAcquireContextW",
         [] {
             HCRYPTPROV provider = 0;
             CryptAcquireContextW(&provider, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
         }},
        {"CryptReleaseContext", [] { CryptReleaseContext(7, 0); }},
        {"CertCloseStore", [] { CertCloseStore(reinterpret_cast<HCERTSTORE>(1), 0); }},
        {"FormatMessageW", [] { FormatMessageW(0, nullptr, 5, 0, nullptr, 0, nullptr); }},
        {"LocalFree", [] { LocalFree(nullptr); }},
        {"CryptGetProvParamEx", [] { CryptGetProvParamEx(1, PP_NAME); }},
        {"CryptEncodeObjectEx", [] { CryptEncodeObjectEx(X509_ASN_ENCODING, X509_INTEGER, nullptr); }},
        {"CryptMsgGetParamEx", [] { CryptMsgGetParamEx(nullptr, CMSG_CONTENT_PARAM, 0); }},
        {"CertGetNameStringWEx", [] { CertGetNameStringWEx(nullptr, CERT_NAME_ATTR_TYPE, false, "2.5.4.3"); }},
    };
    for (const auto& [name, call] : calls) {
        // Nothing is remembered on this path: a second call fails the same way.
        EXPECT_EQ(cryptoCode(call), 30004) << name;
        EXPECT_EQ(cryptoCode(call), 30004) << name;
    }
    EXPECT_FALSE(internal::Handler::resolved());
    try {
        internal::Handler::get();
        FAIL() << "no library kind without the library";
    } catch (const CryptoException& e) {
        EXPECT_STREQ(e.error(), "Не найден криптопровайдер");
    }
}

TEST(AbsentLibrary, ReleasingNothingSucceedsWithoutTheLibrary) {
    EXPECT_EQ(CertCloseStore(nullptr, 0), 1);
    EXPECT_EQ(CryptReleaseContext(0, 0), 1);
    EXPECT_EQ(CryptDestroyHash(0), 1);
    EXPECT_EQ(CryptDestroyKey(0), 1);
    EXPECT_EQ(CryptMsgClose(nullptr), 1);
    EXPECT_EQ(CertFreeCertificateContext(nullptr), 1);
    EXPECT_NO_THROW(CertFreeCertificateChain(nullptr));
}

TEST(AbsentLibrary, LastErrorStaysZeroAndSystemErrorsCarryIt) {
    SetLastErrorEx(5);
    EXPECT_EQ(GetLastErrorEx(), 0u);
    const SystemException error;
    EXPECT_EQ(error.code().value(), 0);
    EXPECT_EQ(error.record().message, "");
    EXPECT_STREQ(error.error(), "CryptoError: 0");
}

}  // namespace
}  // namespace korvo::plugin::wincrypt
