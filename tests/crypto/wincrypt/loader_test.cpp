// The loader over fake libraries opened by path: lazy binding, the "A" fallback and its order across libraries,
// what a missing function or library logs and answers. Also the FILETIME converters.
#include "wincrypt/filetime_converter.h"
#include "wincrypt/wincrypt_loader.h"

#include <testsupport/files.h>
#include <testsupport/log_capture.h>
#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>
#include <vector>

namespace korvo::plugin::wincrypt {
namespace {

using boost::log::trivial::info;
using boost::log::trivial::warning;
using testsupport::LogCapture;

const std::string fakePath = WINCRYPT_FAKE_CAPI;
const std::string suffixedPath = WINCRYPT_FAKE_SUFFIXED;

// Keeps the order and the repetitions of the log, so a comparison with a whole vector checks how
// many lines were written and in which sequence, and fails on an extra line.
std::vector<std::string> linesOf(const LogCapture& log, boost::log::trivial::severity_level severity) {
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) {
        if (line.severity == severity) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

TEST(WincryptLoader, BindsOnFirstCallAndKeepsTheAddress) {
    LogCapture log;
    const WincryptLoader loader(fakePath, {});
    EXPECT_TRUE(log.lines().empty()) << "nothing is looked up before a call";

    DWORD count = 0;
    DWORD type = 0;
    // Three calls against one expected log line below: the first call looks the function up and
    // logs it, and the other two use the kept address without a word.
    for (int call = 0; call < 3; ++call) {
        loader.CryptEnumProviders(0, nullptr, 0, &type, nullptr, &count);
    }
    EXPECT_EQ(log.texts("cryptEnumProvidersFunction_"), std::vector<std::string>{"cryptEnumProvidersFunction_ =1"});

    // Arguments reach the library unchanged and its result comes back unchanged.
    loader.SetLastError(0x80090016u);
    // The value survives only if both calls reach the same library, because the last error is kept
    // there and not in the loader.
    EXPECT_EQ(loader.GetLastError(), 0x80090016u);
    EXPECT_NE(loader.getFunction<DWORD (*)()>("GetLastError"), nullptr);
    EXPECT_EQ(loader.getFunction<DWORD (*)()>("NoSuchFunction"), nullptr);
}

TEST(WincryptLoader, FallsBackToTheNameWithA) {
    const WincryptLoader loader(suffixedPath, {});
    DWORD length = 0;
    // The suffixed library has no plain CryptSignHashW or CryptSignHash, so the answer can come
    // only from CryptSignHashA, which writes 0xA into length.
    EXPECT_EQ(loader.CryptSignHashW(1, AT_KEYEXCHANGE, nullptr, 0, nullptr, &length), 1);
    EXPECT_EQ(length, 0xAu) << "CryptSignHashW is served by CryptSignHashA";
    EXPECT_NE(loader.CertOpenSystemStore(0, "MY"), nullptr) << "CertOpenSystemStore by CertOpenSystemStoreA";
    // This library exports both CryptVerifySignature, which answers 1, and CryptVerifySignatureA,
    // which answers 2. The result thus names the symbol that was taken. The handles are made-up
    // numbers that the fake ignores.
    EXPECT_EQ(loader.CryptVerifySignatureW(1, nullptr, 0, 2, nullptr, 0), 1) << "the plain name comes first";
}

TEST(WincryptLoader, AppendsAToTheWholeNameEvenAfterW) {
    LogCapture log;
    const WincryptLoader loader(suffixedPath, {});
    HCRYPTPROV provider = 0;
    // The names tried are CryptAcquireContextW and then CryptAcquireContextWA, and neither exists
    // here. Had the trailing W been replaced by A, the fake would have answered 1 and written
    // 0xBAD into provider.
    EXPECT_EQ(loader.CryptAcquireContextW(&provider, nullptr, nullptr, PROV_GOST_2012_256, 0), 0);
    EXPECT_EQ(provider, 0u) << "CryptAcquireContextA is never taken for CryptAcquireContextW";
    EXPECT_EQ(linesOf(log, info), std::vector<std::string>{"0, function=CryptAcquireContextW"});
}

TEST(WincryptLoader, SearchesLibrariesInOpeningOrder) {
    // The "A" name of an earlier library wins over the plain name of a later one.
    DWORD length = 0;
    // Both libraries answer 1, so length is what tells them apart. Both names are tried in one
    // library before the next is searched: the suffixed library first gives 0xA, the other one
    // first gives 0x5C.
    EXPECT_EQ(WincryptLoader(suffixedPath, {fakePath}).CryptSignHashW(1, 1, nullptr, 0, nullptr, &length), 1);
    EXPECT_EQ(length, 0xAu);
    EXPECT_EQ(WincryptLoader(fakePath, {suffixedPath}).CryptSignHashW(1, 1, nullptr, 0, nullptr, &length), 1);
    EXPECT_EQ(length, 0x5Cu);
}

TEST(WincryptLoader, MissingFunctionAnswersEmptyAndLogsEveryCall) {
    LogCapture log;
    const WincryptLoader loader(fakePath, {suffixedPath});
    // The handle 1 is made up and is never used as a pointer, since no function is found to
    // receive it. The empty answer follows the return type: 0 for a BOOL or a DWORD, null for a
    // pointer.
    EXPECT_EQ(loader.CryptMsgClose(reinterpret_cast<HCRYPTMSG>(1)), 0);
    EXPECT_EQ(loader.CryptMsgClose(reinterpret_cast<HCRYPTMSG>(1)), 0);
    EXPECT_EQ(loader.CertCreateCertificateContext(X509_ASN_ENCODING, nullptr, 0), nullptr);
    EXPECT_EQ(loader.CertNameToStrW(X509_ASN_ENCODING, nullptr, 0, nullptr, 0), 0u);
    loader.CertFreeCertificateChain(nullptr);
    // A missing function is not remembered as missing: each call looks it up again and says so.
    EXPECT_EQ(linesOf(log, info),
              (std::vector<std::string>{"0, function=CryptMsgClose", "0, function=CryptMsgClose",
                                        "0, function=CertCreateCertificateContext", "0, function=CertNameToStrW",
                                        "0, function=CertFreeCertificateChain"}));
    // Warnings are for a library that fails to open. Both libraries opened here, so a missing
    // function is logged at info level only.
    EXPECT_TRUE(linesOf(log, warning).empty());
}

TEST(WincryptLoader, LibraryThatDoesNotOpenIsOneWarningAndEmptyAnswers) {
    testsupport::TempDir folder;
    const std::string notALibrary = (folder.path() / "libcapi20.so").string();
    testsupport::writeFile(notALibrary, "not a library");
    const std::string missing = (folder.path() / "absent" / "libcapi20.so").string();

    for (const std::string& path : {missing, notALibrary}) {
        // The capture is made anew for each path, so the count of one warning applies to one
        // loader. The loader lives in the inner block, which means anything logged by its
        // destructor is captured as well.
        LogCapture log;
        {
            const WincryptLoader loader(path, {});
            EXPECT_EQ(loader.GetLastError(), 0u);
            EXPECT_EQ(loader.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr), nullptr);
            DWORD count = 0;
            DWORD type = 0;
            EXPECT_EQ(loader.CryptEnumProviders(0, nullptr, 0, &type, nullptr, &count), 0);
            EXPECT_EQ(loader.CryptEnumProviders(0, nullptr, 0, &type, nullptr, &count), 0);
        }
        const auto warnings = linesOf(log, warning);
        ASSERT_EQ(warnings.size(), 1u) << path;
        const std::string prefix = "Append lib '" + path + "' failed: ";
        EXPECT_EQ(warnings[0].compare(0, prefix.size(), prefix), 0) << warnings[0];
        // The extra 1 stands for the closing line break: a warning made of the prefix and a line
        // break alone would have no reason in it and must fail.
        EXPECT_GT(warnings[0].size(), prefix.size() + 1) << "the dynamic loader's reason follows";
        EXPECT_EQ(warnings[0].back(), '\n');
        // The search starts behind the prefix, which already contains the path, so the match has
        // to come from the loader's own message.
        EXPECT_NE(warnings[0].find(path, prefix.size()), std::string::npos) << "dlerror names the file";
        // With no library open, a missing function is not worth a line; the provider slot still says 0 each time.
        EXPECT_EQ(linesOf(log, info), std::vector<std::string>(2, "cryptEnumProvidersFunction_ =0"));
    }
}

TEST(WincryptLoader, SkipsAFurtherLibraryThatDoesNotOpen) {
    LogCapture log;
    const WincryptLoader loader("/nonexistent/libcapi20.so", {"/nonexistent/other.so", fakePath});
    // Both warnings are there before any function is called: libraries are opened in the
    // constructor, while functions are looked up on their first call.
    EXPECT_EQ(log.texts("Append lib '").size(), 2u);
    loader.SetLastError(5);
    EXPECT_EQ(loader.GetLastError(), 5u) << "the library that opened serves the calls";
}

// FILETIME counts ticks of 100 nanoseconds from the start of 1601, in two 32-bit halves. The year
// 2000 entry exceeds the 1970 one by 9466848000000000 ticks, which is 946684800 seconds or 10957
// days.
TEST(FiletimeConverter, TicksAndMomentsBothWays) {
    namespace pt = boost::posix_time;
    struct Case {
        std::uint64_t ticks;
        pt::ptime moment;
    } const cases[] = {
        {116444736000000000ULL, pt::ptime(boost::gregorian::date(1970, 1, 1))},
        {125911584000000000ULL, pt::ptime(boost::gregorian::date(2000, 1, 1))},
        {133485408000000000ULL, pt::ptime(boost::gregorian::date(2024, 1, 1))},
    };
    for (const Case& c : cases) {
        FILETIME time{};
        time.low = static_cast<DWORD>(c.ticks & 0xFFFFFFFFu);
        time.high = static_cast<DWORD>(c.ticks >> 32);
        EXPECT_EQ(filetime::to_ptime(time), c.moment) << c.ticks;
        const FILETIME back = filetime::to_filetime(c.moment);
        // The high half is widened before the shift, because shifting a 32-bit value by 32 places
        // is undefined in C++.
        EXPECT_EQ((static_cast<std::uint64_t>(back.high) << 32) | back.low, c.ticks);
    }
    // Fractions of a second are dropped.
    FILETIME almost{};
    // 9999999 ticks are one short of a full second, so a converter that rounded would answer one
    // second past midnight instead of midnight.
    const std::uint64_t ticks = 116444736000000000ULL + 9999999ULL;
    almost.low = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    almost.high = static_cast<DWORD>(ticks >> 32);
    EXPECT_EQ(filetime::to_ptime(almost), pt::ptime(boost::gregorian::date(1970, 1, 1)));
}

}  // namespace
}  // namespace korvo::plugin::wincrypt
