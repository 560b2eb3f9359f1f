// The binding as the product uses it, over the scripted fake staged as libcapi20 beside this executable: every
// row of the two-call functions (counts taken, result lengths, failures), the provider listing, the last error,
// the checked call and the "System" texts.
#include "support/wincrypt_test_support.h"

#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"
#include "wincrypt/wincrypt_handler.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace korvo::plugin::wincrypt {
namespace {

using crypto::exception::SystemException;
using wincrypt_test::fake;

class FakeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake().reset();
        SetLastErrorEx(0);
    }
};

// First in this file, so that it also runs when the whole file shares one process.
TEST_F(FakeLibraryTest, LastErrorIsTheLibrarysOnceFound) {
    if (internal::Handler::resolved()) {
        GTEST_SKIP() << "another test of this process found the library first";
    }
    SetLastErrorEx(9);
    EXPECT_EQ(GetLastErrorEx(), 0u) << "nothing reaches the library before it is found";
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr), nullptr);
    EXPECT_TRUE(internal::Handler::resolved());
    EXPECT_EQ(GetLastErrorEx(), 0u) << "the fake's own last error, untouched before";
    fake().plan("CertOpenStore", 0, 0, NTE_BAD_KEYSET);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastErrorEx(), NTE_BAD_KEYSET);
    SetLastErrorEx(5);
    EXPECT_EQ(GetLastErrorEx(), 5u);
    EXPECT_EQ(GetLastError(), 0u) << "the stub never reaches the library";
}

// What a two-call function gave: its bytes, or the code of the SystemException it threw.
struct Outcome {
    std::string bytes;
    std::optional<std::uint32_t> raised;
    std::string raisedBy;
};

Outcome outcomeOf(const std::function<std::string()>& call) {
    Outcome outcome;
    try {
        outcome.bytes = call();
    } catch (const SystemException& e) {
        outcome.raised = static_cast<std::uint32_t>(e.code().value());
        if (const std::string* function = boost::get_error_info<exception::Message_>(e)) {
            outcome.raisedBy = *function;
        }
    }
    return outcome;
}

// The pattern the fake writes for a read of `length` bytes: letters, the last byte a zero.
std::string pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i + 1 < length; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

struct Row {
    const char* function;
    std::uint32_t reported;
    std::uint32_t failAt;
    // Expected: bytes of the pattern kept (npos when the function raises), library calls made.
    std::size_t kept;
    std::uint32_t calls;
};

constexpr std::size_t raises = std::string::npos;
constexpr std::uint32_t planted = 0x80092004u;

std::string twoCall(const std::string& function) {
    if (function == "CryptGetKeyParam") {
        return CryptGetKeyParamEx(1, KP_CERTIFICATE).str();
    }
    if (function == "CryptDecodeObject") {
        return CryptDecodeObjectEx(X509_ASN_ENCODING, CAPI_X509_NAME, reinterpret_cast<const BYTE*>("\x30\x00"), 2)
            .str();
    }
    if (function == "CryptGetProvParam") {
        return CryptGetProvParamEx(1, PP_CONTAINER).str();
    }
    if (function == "CertGetCertificateContextProperty") {
        return CertGetCertificateContextPropertyEx(nullptr, CERT_KEY_PROV_INFO_PROP_ID).str();
    }
    if (function == "CryptEncodeObject") {
        return CryptEncodeObjectEx(X509_ASN_ENCODING, X509_INTEGER, nullptr).str();
    }
    if (function == "CryptExportPublicKeyInfo") {
        return CryptExportPublicKeyInfoEx(1, AT_KEYEXCHANGE, X509_ASN_ENCODING).str();
    }
    return CryptMsgGetParamEx(reinterpret_cast<HCRYPTMSG>(1), CMSG_CONTENT_PARAM, 0).str();
}

TEST_F(FakeLibraryTest, TwoCallFunctionsTakeTheirCountsAndHandleFailures) {
    const Row rows[] = {
        // above 0, whole result, failures empty
        {"CryptGetKeyParam", 0, FAKE_FAIL_NEVER, 0, 1},
        {"CryptGetKeyParam", 1, FAKE_FAIL_NEVER, 1, 2},
        {"CryptGetKeyParam", 300, FAKE_FAIL_NEVER, 300, 2},
        {"CryptGetKeyParam", 300, FAKE_FAIL_QUERY, 0, 1},
        {"CryptGetKeyParam", 300, FAKE_FAIL_READ, 0, 2},
        // 2 to 102 400, the last byte dropped, failures empty
        {"CryptDecodeObject", 0, FAKE_FAIL_NEVER, 0, 1},
        {"CryptDecodeObject", 1, FAKE_FAIL_NEVER, 0, 1},
        {"CryptDecodeObject", 2, FAKE_FAIL_NEVER, 1, 2},
        {"CryptDecodeObject", 102400, FAKE_FAIL_NEVER, 102399, 2},
        {"CryptDecodeObject", 102401, FAKE_FAIL_NEVER, 0, 1},
        {"CryptDecodeObject", 0xFFFFFFFFu, FAKE_FAIL_NEVER, 0, 1},
        {"CryptDecodeObject", 64, FAKE_FAIL_QUERY, 0, 1},
        {"CryptDecodeObject", 64, FAKE_FAIL_READ, 0, 2},
        // above 0, the last byte dropped, failures empty
        {"CryptGetProvParam", 0, FAKE_FAIL_NEVER, 0, 1},
        {"CryptGetProvParam", 1, FAKE_FAIL_NEVER, 0, 2},
        {"CryptGetProvParam", 40, FAKE_FAIL_NEVER, 39, 2},
        {"CryptGetProvParam", 40, FAKE_FAIL_QUERY, 0, 1},
        {"CryptGetProvParam", 40, FAKE_FAIL_READ, 0, 2},
        // 2 to 102 400, the last byte dropped, failures empty
        {"CertGetCertificateContextProperty", 1, FAKE_FAIL_NEVER, 0, 1},
        {"CertGetCertificateContextProperty", 2, FAKE_FAIL_NEVER, 1, 2},
        {"CertGetCertificateContextProperty", 102400, FAKE_FAIL_NEVER, 102399, 2},
        {"CertGetCertificateContextProperty", 102401, FAKE_FAIL_NEVER, 0, 1},
        {"CertGetCertificateContextProperty", 64, FAKE_FAIL_QUERY, 0, 1},
        {"CertGetCertificateContextProperty", 64, FAKE_FAIL_READ, 0, 2},
        // any count, 0 empty; failures raise
        {"CryptEncodeObject", 0, FAKE_FAIL_NEVER, 0, 1},
        {"CryptEncodeObject", 1, FAKE_FAIL_NEVER, 1, 2},
        {"CryptEncodeObject", 200000, FAKE_FAIL_NEVER, 200000, 2},
        {"CryptEncodeObject", 64, FAKE_FAIL_QUERY, raises, 1},
        {"CryptEncodeObject", 64, FAKE_FAIL_READ, raises, 2},
        // 2 to 102 400, outside empty; failures raise
        {"CryptExportPublicKeyInfo", 1, FAKE_FAIL_NEVER, 0, 1},
        {"CryptExportPublicKeyInfo", 102401, FAKE_FAIL_NEVER, 0, 1},
        {"CryptExportPublicKeyInfo", 64, FAKE_FAIL_QUERY, raises, 1},
        {"CryptExportPublicKeyInfo", 128, FAKE_FAIL_READ, raises, 2},
        // any count, 0 included; failures raise
        {"CryptMsgGetParam", 0, FAKE_FAIL_NEVER, 0, 2},
        {"CryptMsgGetParam", 5, FAKE_FAIL_NEVER, 5, 2},
        {"CryptMsgGetParam", 64, FAKE_FAIL_QUERY, raises, 1},
        {"CryptMsgGetParam", 64, FAKE_FAIL_READ, raises, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.function) + " reporting " + std::to_string(row.reported) + ", failing at " +
                     std::to_string(row.failAt));
        fake().reset();
        fake().plan(row.function, row.reported, row.failAt, planted);
        const Outcome outcome = outcomeOf([&] { return twoCall(row.function); });
        if (row.kept == raises) {
            EXPECT_EQ(outcome.raised, planted) << "the SystemException carries the failed call's error";
            EXPECT_EQ(outcome.raisedBy, row.function);
        } else {
            EXPECT_FALSE(outcome.raised);
            // The first bytes of what the fake wrote; only as many are made as are kept.
            const std::size_t written = std::min<std::size_t>(row.reported, row.kept + 1);
            EXPECT_EQ(outcome.bytes, pattern(written).substr(0, row.kept));
        }
        EXPECT_EQ(fake().calls(row.function), row.calls);
    }
}

TEST_F(FakeLibraryTest, NameStringCountsCharactersAndDropsTheTerminator) {
    struct NameRow {
        std::uint32_t reported;
        std::uint32_t failAt;
        std::wstring name;
        std::uint32_t calls;
    } const rows[] = {
        {0, FAKE_FAIL_NEVER, L"", 1},
        {1, FAKE_FAIL_NEVER, L"", 2},
        {6, FAKE_FAIL_NEVER, L"ABCDE", 2},
        {6, FAKE_FAIL_QUERY, L"", 1},
        // A read that fails writes nothing: no name of blanks comes back for it.
        {6, FAKE_FAIL_READ, L"", 2},
    };
    for (const NameRow& row : rows) {
        SCOPED_TRACE(row.reported);
        fake().reset();
        fake().plan("CertGetNameStringW", row.reported, row.failAt, planted);
        EXPECT_EQ(CertGetNameStringWEx(nullptr, CERT_NAME_ATTR_TYPE, true, "2.5.4.3"), row.name);
        EXPECT_EQ(fake().calls("CertGetNameStringW"), row.calls);
    }
}

TEST_F(FakeLibraryTest, StructureResultsPointIntoTheirOwnBuffer) {
    fake().plan("CryptExportPublicKeyInfo", 96, FAKE_FAIL_NEVER, 0);
    Buffer exported = CryptExportPublicKeyInfoEx(1, AT_KEYEXCHANGE, X509_ASN_ENCODING);
    ASSERT_EQ(exported.size(), 96u);
    // The buffer moves with the results that callers return: the inner pointers still point into it.
    const Buffer kept = std::move(exported);
    const auto* info = kept.as<CERT_PUBLIC_KEY_INFO>();
    ASSERT_NE(info, nullptr);
    const auto* begin = reinterpret_cast<const char*>(kept.data());
    EXPECT_GE(info->algorithm.oid, begin);
    EXPECT_LT(info->algorithm.oid, begin + kept.size());
    EXPECT_STREQ(info->algorithm.oid, "1.2.643.7.1.1.1.1");
    ASSERT_EQ(info->publicKey.length, 4u);
    EXPECT_EQ(std::memcmp(info->publicKey.data, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(Buffer().as<CERT_PUBLIC_KEY_INFO>(), nullptr) << "no structure in an empty result";

    // The largest count taken: the buffer is that large, the result as long as the read says.
    fake().plan("CryptExportPublicKeyInfo", 102400, FAKE_FAIL_NEVER, 0);
    EXPECT_EQ(CryptExportPublicKeyInfoEx(1, AT_KEYEXCHANGE, X509_ASN_ENCODING).size(), 96u);
}

TEST_F(FakeLibraryTest, ProviderNameParameterPassesThroughTheAliases) {
    const struct {
        std::string reported;
        std::string name;
    } rows[] = {
        {std::string("Crypto-Pro GOST R 34.10-2001 KC1 CSP\0", 37),
         "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider"},
        {std::string("Crypto-Pro GOST R 34.10-2012 KC1 Strong CSP\0", 44),
         "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider"},
        {std::string("Signal-COM CSP\0", 15), "Signal-COM CSP"},
    };
    for (const auto& row : rows) {
        fake().payload("CryptGetProvParam", row.reported.data(), static_cast<std::uint32_t>(row.reported.size()));
        EXPECT_EQ(CryptGetProvParamEx(1, PP_NAME).str(), row.name);
        // Other parameters keep the library's bytes.
        EXPECT_EQ(CryptGetProvParamEx(1, PP_CONTAINER).str(), row.reported.substr(0, row.reported.size() - 1));
    }
}

TEST_F(FakeLibraryTest, ProviderListingKeepsTheFirstOfEachTypeUnderTheSystemsNames) {
    const auto add = [](DWORD type, const std::string& name, bool failRead = false) {
        fake().provider(type, name.data(), static_cast<std::uint32_t>(name.size()), failRead ? 1 : 0);
    };
    add(81, std::string("Crypto-Pro GOST R 34.10-2012 KC1 Strong CSP\0", 44));
    add(81, std::string("Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider\0", 67));
    add(80, std::string("Signal-COM GOST R 34.10-2012 (256)\0", 35));
    add(80, std::string("Some other 2012 provider\0", 25));
    add(24, "Without a terminator");
    add(75, std::string("Two zeros\0\0", 11));
    add(77, "Unreadable", true);
    add(78, converter::utf8_to_cp1251("Криптопровайдер") + '\0');

    const std::map<DWORD, std::wstring> expected = {
        {24, L"Without a terminator"},
        {75, std::wstring(L"Two zeros\0", 10)},
        {78, L"Криптопровайдер"},
        {80, L"Signal-COM GOST R 34.10-2012 (256)"},
        {81, L"Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider"},
    };
    EXPECT_EQ(EnumProvidersEx(), expected);
    // Eight providers read twice (the unreadable one too), then the query that ends the list.
    EXPECT_EQ(fake().calls("CryptEnumProviders"), 17u);
}

TEST_F(FakeLibraryTest, CheckedCallRaisesTheLibrarysErrorWithItsText) {
    fake().message(NTE_BAD_KEYSET, "Keyset does not\r\nexist.\r\n");
    fake().plan("CertOpenStore", 0, 0, NTE_BAD_KEYSET);
    try {
        KORVO_WINCRYPT_CHECK(CertOpenStore, CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        FAIL() << "a failed call must raise";
    } catch (const SystemException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.code().value()), NTE_BAD_KEYSET);
        EXPECT_EQ(std::string(e.code().category().name()), "System");
        // Line breaks go wherever they stand, with no blank in their place.
        EXPECT_EQ(e.record().message, "Keyset does notexist.");
        EXPECT_STREQ(e.error(), "CryptoError: 2148073494");
        const std::string* function = boost::get_error_info<exception::Message_>(e);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(*function, "CertOpenStore");
    }
    EXPECT_EQ(fake().outstanding(), 0u) << "the library's text is given back";

    // A code the library has no text for has an empty message.
    fake().plan("CertOpenStore", 0, 0, 0x12345u);
    EXPECT_THROW(KORVO_WINCRYPT_CHECK(CertOpenStore, CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr), SystemException);
    EXPECT_EQ(crypto::exception::systemCategory().message(0x12345), "");
    EXPECT_EQ(KORVO_WINCRYPT_CHECK(CryptReleaseContext, 7, 0), 1) << "a success passes through";
}

TEST_F(FakeLibraryTest, ReleaseFunctionsGivenNothingLeaveTheLibraryAlone) {
    EXPECT_EQ(CryptReleaseContext(0, 0), 1);
    EXPECT_EQ(fake().calls("CryptReleaseContext"), 0u);
    EXPECT_EQ(CryptReleaseContext(7, 0), 1);
    EXPECT_EQ(fake().calls("CryptReleaseContext"), 1u);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt
