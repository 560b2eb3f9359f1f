// Structures the library writes into a result buffer (key-provider links, enhanced key usages, sign-tool values) are
// read only within that buffer: a count, pointer or text that leaves it makes a malformed result, read as absent.
// The scripted fake staged beside this executable writes the structures, its pointers placed into the caller's buffer.
#include "support/wincrypt_test_support.h"

#include "crypto_core/oid.h"
#include "wincrypt/certificate.h"
#include "wincrypt/wincrypt_api.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvo::plugin::wincrypt_test {
namespace {

using wincrypt::Certificate;

// What an absent text is shown as.
const std::wstring none = L"(none)";

// Texts that lie outside every result.
const wchar_t elsewhereWide[] = L"Elsewhere";
const char elsewhereNarrow[] = "1.2.3.4";

// A structure result as the library writes it: the structure first, then the items its pointers point to.
class Image {
public:
    explicit Image(std::size_t structureSize) : bytes_(structureSize, '\0') {}

    // Appends the bytes at an 8-byte boundary and gives their offset.
    std::size_t add(const void* data, std::size_t length) {
        bytes_.resize((bytes_.size() + 7) / 8 * 8, '\0');
        const std::size_t at = bytes_.size();
        bytes_.append(static_cast<const char*>(data), length);
        return at;
    }
    std::size_t add(const std::wstring& text) { return add(text.c_str(), (text.size() + 1) * sizeof(wchar_t)); }
    std::size_t add(const std::string& text) { return add(text.c_str(), text.size() + 1); }

    template <typename T>
    void set(std::size_t at, T value) {
        std::memcpy(&bytes_[at], &value, sizeof value);
    }
    // The pointer at `at` points to the item at offset `target` of the result.
    void point(std::size_t at, std::size_t target) {
        set<std::uint64_t>(at, target);
        pointers_.push_back(static_cast<std::uint32_t>(at));
    }
    // The pointer at `at` holds an address outside the result.
    void pointOutside(std::size_t at, const void* address) { set(at, address); }

    // The next read of the function writes this result, with one zero byte to spare, as the library ends its
    // results (some are kept without their last byte).
    void plan(const char* function, bool spare = true) const {
        const std::string bytes = spare ? bytes_ + std::string(8, '\0') : bytes_;
        const FakeCapi& fake = wincrypt_test::fake();
        fake.payload(function, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        fake.payloadPointers(function, pointers_.data(), static_cast<std::uint32_t>(pointers_.size()));
    }

private:
    std::string bytes_;
    std::vector<std::uint32_t> pointers_;
};

// A certificate context of this test's own whose field questions go to the fake: one sign-tool extension.
class FakeContext {
public:
    FakeContext() {
        extension_.oid = const_cast<char*>(oid::subjectSignTool);
        extension_.value = {sizeof value_, value_};
        info_.extensionCount = 1;
        info_.extensions = &extension_;
        context_.encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        context_.info = &info_;
    }
    // The context is this object's; the fake has no CertFreeCertificateContext, so the certificate frees nothing.
    Certificate certificate() const { return Certificate(&context_); }

private:
    BYTE value_[2] = {0x0C, 0x00};
    CERT_EXTENSION extension_{};
    CERT_INFO info_{};
    CERT_CONTEXT context_{};
};

class StructureBoundsTest : public ::testing::Test {
protected:
    void SetUp() override { wincrypt_test::fake().reset(); }
    FakeContext context_;
};

TEST_F(StructureBoundsTest, KeyProviderLinks) {
    const std::wstring provider = L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";
    const auto link = [&](const char* container, const char* providerName) {
        Image image(sizeof(CRYPT_KEY_PROV_INFO));
        image.set<DWORD>(offsetof(CRYPT_KEY_PROV_INFO, providerType), 80);
        const std::size_t box = image.add(std::wstring(L"Box"));
        const std::size_t name = image.add(provider);
        for (const auto& [field, how] :
             {std::pair<std::size_t, const char*>{offsetof(CRYPT_KEY_PROV_INFO, container), container},
              {offsetof(CRYPT_KEY_PROV_INFO, provider), providerName}}) {
            const std::string kind(how);
            if (kind == "outside") {
                image.pointOutside(field, elsewhereWide);
            } else {
                image.point(field, field == offsetof(CRYPT_KEY_PROV_INFO, container) ? box : name);
            }
        }
        return image;
    };
    const struct {
        const char* what;
        Image image;
        bool spare;
        std::wstring container;
        bool provider;
    } rows[] = {
        {"both within", link("within", "within"), true, L"Box", true},
        {"container outside", link("outside", "within"), true, none, true},
        {"provider outside", link("within", "outside"), true, L"Box", false},
        // Without its spare byte the result ends inside the provider's name, whose end is cut off.
        {"provider's name not ended", link("within", "within"), false, L"Box", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.image.plan("CertGetCertificateContextProperty", row.spare);
        EXPECT_EQ(context_.certificate().container().value_or(none), row.container);
        row.image.plan("CertGetCertificateContextProperty", row.spare);
        const auto holder = context_.certificate().provider(false);
        EXPECT_EQ(holder != nullptr, row.provider);
        if (holder) {
            EXPECT_EQ(holder->name(), provider);
        }
    }
}

TEST_F(StructureBoundsTest, EnhancedKeyUsages) {
    const std::vector<std::string> oids = {"1.3.6.1.5.5.7.3.2", "1.2.643.2.2.34.6"};
    const auto usages = [&](DWORD count, bool secondOutside) {
        Image image(sizeof(CERT_ENHKEY_USAGE));
        image.set<DWORD>(offsetof(CERT_ENHKEY_USAGE, count), count);
        const std::size_t array = image.add(std::string(2 * sizeof(char*), '\0').data(), 2 * sizeof(char*));
        image.point(offsetof(CERT_ENHKEY_USAGE, oids), array);
        image.point(array, image.add(oids[0]));
        if (secondOutside) {
            image.pointOutside(array + sizeof(char*), elsewhereNarrow);
        } else {
            image.point(array + sizeof(char*), image.add(oids[1]));
        }
        return image;
    };
    const struct {
        const char* what;
        Image image;
        std::vector<std::string> expected;
    } rows[] = {
        {"all within", usages(2, false), oids},
        {"a count past the array", usages(5000, false), {}},
        {"an identifier outside", usages(2, true), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.image.plan("CertGetEnhancedKeyUsage");
        EXPECT_EQ(context_.certificate().enhancedKeyUsage(), row.expected);
    }
}

TEST_F(StructureBoundsTest, SignToolValues) {
    const std::wstring tool = L"Tool";
    const auto value = [&](const char* where, DWORD length) {
        Image image(sizeof(CERT_NAME_VALUE));
        image.set<DWORD>(offsetof(CERT_NAME_VALUE, valueType), CERT_RDN_UTF8_STRING);
        image.set<DWORD>(offsetof(CERT_NAME_VALUE, value) + offsetof(CRYPTOAPI_BLOB, length), length);
        const std::size_t data = offsetof(CERT_NAME_VALUE, value) + offsetof(CRYPTOAPI_BLOB, data);
        if (std::string(where) == "outside") {
            image.pointOutside(data, elsewhereWide);
        } else {
            image.point(data, image.add(tool.data(), tool.size() * sizeof(wchar_t)));
        }
        return image;
    };
    const DWORD whole = static_cast<DWORD>(tool.size() * sizeof(wchar_t));
    const struct {
        const char* what;
        Image image;
        std::wstring expected;
    } rows[] = {
        {"within", value("within", whole), tool},
        {"outside", value("outside", whole), none},
        {"longer than the result", value("within", 4096), none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.image.plan("CryptDecodeObject");
        EXPECT_EQ(context_.certificate().subjectSignTool().value_or(none), row.expected);
    }
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
