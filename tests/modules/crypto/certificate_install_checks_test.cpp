/*
 * Checks how certificates are installed and deleted, using fake certificates, providers and a
 * token in place of real stores and devices. The first tests give addCertificate() and
 * deleteCertificate() bad input and compare the whole error text, which fixes the order of their
 * checks. The others follow an installation through its stages: ContainerSearcher picks a
 * container, CertificateInstaller gathers its data, and install() hands the certificate to the
 * token.
 */
#include "crypto_module/certificate_installer.h"
#include "crypto_module/functions.h"

#include "crypto_core/device.h"
#include "fake_crypto_objects.h"
#include "process/crypto_exception.h"
#include "shared/modules/token.h"
#include "testsupport/error_code.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <string>

namespace korvo::plugin::module {
namespace {

using crypto::testing::FakeCertificate;
using crypto::testing::FakeProvider;
using testsupport::codeOf;

// Empty keyBytes still give a key object, just one without bytes. That differs from a null
// subjectKey, and the tests below cover both.
boost::shared_ptr<FakeCertificate> gostCertificate(const std::string& keyBytes) {
    auto certificate = boost::make_shared<FakeCertificate>();
    certificate->signatureAlgorithmOid = "1.2.643.7.1.1.3.2";
    certificate->subjectKey = boost::make_shared<const crypto::PublicKey>(keyBytes, "1.2.643.7.1.1.1.1", "");
    return certificate;
}

// The error a call raises: its code and composed text.
std::string failure(const std::function<void()>& call) {
    // Only the project's own exceptions become text; another type escapes and fails the test. The
    // "no error" answer never equals an expected text, so a check that fails to throw is noticed.
    try {
        call();
    } catch (const exception::Exception& e) {
        return e.composed();
    }
    return "no error";
}

TEST(AddCertificateChecks, RunInOrderBeforeAnyStoreIsOpened) {
    const auto add = [](boost::shared_ptr<crypto::ICertificate> certificate, const std::string& store) {
        return failure([&] { addCertificate({}, certificate, store, "", ""); });
    };
    // Most inputs here break several rules at once, and the error reported shows which check runs
    // first. This one lacks both certificate and store, and the certificate is named.
    EXPECT_EQ(add(nullptr, ""), "30014 Crypto 'Сертификат не найден'");
    auto keyless = gostCertificate("k");
    keyless->subjectKey.reset();
    EXPECT_EQ(add(keyless, ""), "30002 Crypto 'Не найден открытый ключ'");
    // The algorithm check comes before the key bytes and the store, and names the signature algorithm.
    auto rsa = gostCertificate("");
    rsa->signatureAlgorithmOid = "1.2.840.113549.1.1.11";
    EXPECT_EQ(add(rsa, ""), "30021 Crypto 'Алгоритм не поддерживается': 1.2.840.113549.1.1.11");
    EXPECT_EQ(add(gostCertificate(""), ""), "30002 Crypto 'Не найден открытый ключ'");
    // Key and algorithm are now valid, so the empty store is the first thing left to refuse.
    EXPECT_EQ(add(gostCertificate("k"), ""), "30013 Crypto 'Не задано хранилище сертификатов'");
    // Read-only stores in any letter case, named as the request wrote them.
    EXPECT_EQ(add(gostCertificate("k"), "Root"), "30026 Crypto 'Изменения в данном хранилище запрещены': Root");
    EXPECT_EQ(add(gostCertificate("k"), "TRUSTEDPUBLISHER"),
              "30026 Crypto 'Изменения в данном хранилище запрещены': TRUSTEDPUBLISHER");
    // A page must not distrust the user's certificate.
    EXPECT_EQ(add(gostCertificate("k"), "Disallowed"),
              "30026 Crypto 'Изменения в данном хранилище запрещены': Disallowed");
}

TEST(DeleteCertificateChecks, RunInOrderBeforeAnyStoreIsOpened) {
    const auto remove = [](boost::shared_ptr<crypto::ICertificate> certificate, const std::string& store) {
        return failure([&] { deleteCertificate({}, certificate, store); });
    };
    // The store is read-only as well, yet the missing certificate is reported, so that check
    // precedes the store's.
    EXPECT_EQ(remove(nullptr, "root"), "30014 Crypto 'Сертификат не найден'");
    EXPECT_EQ(remove(gostCertificate("k"), ""), "30013 Crypto 'Не задано хранилище сертификатов'");
    EXPECT_EQ(remove(gostCertificate("k"), "AuthRoot"),
              "30026 Crypto 'Изменения в данном хранилище запрещены': AuthRoot");
    // Nor lift an explicit distrust.
    EXPECT_EQ(remove(gostCertificate("k"), "disallowed"),
              "30026 Crypto 'Изменения в данном хранилище запрещены': disallowed");
}

// A provider whose container list and key lookup are set by the test. The lookup ignores the key
// it is given, so even a null key finds keyContainer.
class ListingProvider : public FakeProvider {
public:
    using FakeProvider::FakeProvider;
    std::set<std::wstring> names;
    boost::optional<std::wstring> keyContainer;
    std::set<std::wstring> containers() const override { return names; }
    boost::optional<std::wstring> container(const boost::shared_ptr<const crypto::PublicKey>&) const override {
        return keyContainer;
    }
};

TEST(ContainerSearcher, TheFirstSourceThatFindsAContainerWins) {
    auto provider = boost::make_shared<ListingProvider>(80, L"P");
    // Two names contain "beta"; the set keeps them sorted, so beta-key comes before beta-key-2 and
    // is the one returned.
    provider->names = {L"alpha-key", L"beta-key", L"beta-key-2"};
    using Searcher = CertificateInstaller::ContainerSearcher;
    // By name: the first container, in the set's order, containing it with exact case; "auto" names none.
    EXPECT_EQ(*Searcher().inProvider(provider, std::wstring(L"beta")).result(), L"beta-key");
    EXPECT_FALSE(Searcher().inProvider(provider, std::wstring(L"BETA")).found());
    EXPECT_FALSE(Searcher().inProvider(provider, std::wstring(L"auto")).found());
    // Every name contains the empty string, so a bare substring search would return alpha-key; an
    // empty name must find nothing.
    EXPECT_FALSE(Searcher().inProvider(provider, std::wstring()).found());
    // By key first; a later source changes nothing.
    provider->keyContainer = std::wstring(L"by-key");
    Searcher searcher;
    // Each source here could supply a container: the key gives by-key, "alpha" would match
    // alpha-key, and by-value would be taken as it is. The result stays by-key because it was
    // found first.
    searcher.inProvider(provider, boost::shared_ptr<const crypto::PublicKey>())
        .inProvider(provider, std::wstring(L"alpha"))
        .inContainer(std::wstring(L"by-value"));
    EXPECT_EQ(*searcher.result(), L"by-key");
    // A CSP has no token device to name a container.
    EXPECT_FALSE(Searcher().inToken(provider).found());
}

TEST(CertificateInstallerSearch, DataNeedsAContainerThenAProvider) {
    const auto certificate = gostCertificate("k");
    // A named container is preset, so only the provider is missing; "auto" presets nothing.
    EXPECT_EQ(codeOf([&] { CertificateInstaller({}, certificate, "my", "my-key").searchData(); }), 30004);
    EXPECT_EQ(codeOf([&] { CertificateInstaller({}, certificate, "my", "auto").searchData(); }), 30005);
    EXPECT_FALSE(CertificateInstaller({}, certificate, "my", "my-key").found());
    // Nothing to install without a provider or a container.
    EXPECT_FALSE(CertificateInstaller::install(boost::make_shared<CertificateInstaller::Data>()));
    // With a provider and a certificate but no container, install() answers false and does not
    // throw.
    auto data = boost::make_shared<CertificateInstaller::Data>();
    data->provider = boost::make_shared<ListingProvider>(80, L"P");
    data->certificate = certificate;
    EXPECT_FALSE(CertificateInstaller::install(data));
}

// A token module that records what it is asked to store.
class RecordingToken : public IToken {
public:
    // Mutable because addCertificate() is const in the interface, yet has to record its argument.
    mutable std::wstring storedContainer;
    bool answer = true;

    // The remaining overrides only satisfy the interface and answer with empty values; the test
    // relies on addCertificate() alone.
    void initialize(std::string) override {}
    void setCache(bool, bool) const override {}
    boost::shared_ptr<cryptoki::ICryptoki> cryptoki() const override { return {}; }
    boost::weak_ptr<Session> session() const override { return {}; }
    std::set<boost::shared_ptr<cryptoki::Device>> devices() const override { return {}; }
    std::set<std::string> containers(const cryptoki::Device&) const override { return {}; }
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates(const cryptoki::Device&) const override {
        return {};
    }
    bool addCertificate(const cryptoki::Device&, const crypto::ICertificate&,
                        boost::wstring_view container) const override {
        // Copied into a string, since a view does not keep the characters alive after the call.
        storedContainer = std::wstring(container);
        return answer;
    }
    bool deleteCertificate(const cryptoki::Device&, const crypto::ICertificate&) const override { return false; }
    boost::shared_ptr<crypto::ICertificate> findCertificate(const cryptoki::Device&,
                                                            const crypto::ICertificate&) const override {
        return {};
    }
    boost::optional<std::wstring> findContainer(const cryptoki::Device&, const crypto::ICertificate&,
                                                unsigned long*) const override {
        return boost::none;
    }
    boost::shared_ptr<crypto::ICsrCreator> createCsr() const override { return {}; }
    boost::shared_ptr<cryptoki::ICryptoki> createCryptoki() const override { return {}; }
};

TEST(CertificateInstallerToken, TheTokenStoresTheCertificateInTheContainerItsDeviceNames) {
    RecordingToken token;
    auto device = crypto::testing::makeDevice("Рутокен ЭЦП 3.0 0A1B2C3D", 1);
    // A raw pointer to a local: token is declared before device and provider, so it is destroyed
    // after them.
    device->token = &token;
    auto provider = boost::make_shared<ListingProvider>(0, L"Рутокен ЭЦП 3.0 0A1B2C3D");
    // The provider's tokenDevice leads both the search and install() to the token; the earlier
    // provider without one found nothing.
    provider->tokenDevice = device;
    // The token's container is named by the device identifier, decoded from UTF-8.
    const auto found = CertificateInstaller::ContainerSearcher().inToken(provider).result();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, L"Рутокен ЭЦП 3.0 0A1B2C3D");

    auto data = boost::make_shared<CertificateInstaller::Data>();
    data->provider = provider;
    data->certificate = gostCertificate("k");
    // Differs from the device's name on purpose, to show that install() passes on the name in the
    // data. It is narrow UTF-8 here and reaches the token as wide text.
    data->container = "ключ";
    EXPECT_TRUE(CertificateInstaller::install(data));
    EXPECT_EQ(token.storedContainer, L"ключ");
    // The result of install() follows the token's answer, so a refusal by the token is not
    // reported as success.
    token.answer = false;
    EXPECT_FALSE(CertificateInstaller::install(data));
}

}  // namespace
}  // namespace korvo::plugin::module
