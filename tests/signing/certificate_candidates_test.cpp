// Collecting the candidate certificates: token rows first, then the registry store "my", then the default
// providers' stores; one row per serial number; the request's provider text and profile switches; the log lines;
// and an end without rows once the dialog closes. Token certificates come from a token module's role over fixed
// devices: no token back end exists yet, and the crypto registry answers no devices.
#include "signing_support.h"

#include "crypto_core/device.h"
#include "shared/message.h"
#include "signing/certificate_candidates.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace korvo::plugin::signing_test {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using crypto::testing::FakeProvider;
using ui::CandidateRequest;
using ui::CandidateSources;
using ui::CertificateData;

const ptime now = time_from_string("2024-05-01 12:00:00");

// "store/serial" of each row, sorted: certificates of one store come in no particular order.
std::vector<std::string> storesOf(const std::vector<CertificateData>& rows) {
    std::vector<std::string> stores;
    for (const auto& row : rows) {
        stores.push_back(row.store + "/" + row.certificate->serialNumber());
    }
    std::sort(stores.begin(), stores.end());
    return stores;
}

// A token with two devices and a registry store with a provider, all in memory.
class CandidatesTest : public ::testing::Test {
protected:
    CandidatesTest() {
        rutoken = tokenDevice(token, 1, "Rutoken ECP", "0A1B", "Рутокен ЭЦП 0A1B");
        jacarta = tokenDevice(token, 2, "JaCarta GOST", "77", "JaCarta 77");
        token.certificatesOf[1] = {onToken, shared, noContainer};
        token.certificatesOf[2] = {onOtherToken};
        token.containerOf = {{"t1", L"rutoken-key"}, {"sh", L"rutoken-shared"}, {"t2", L"jacarta-key"}};

        csp = boost::make_shared<FakeProvider>(80, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
        csp->containerNames = {L"store-key", L"other-key"};
        tokenProvider = boost::make_shared<FakeProvider>(0, L"Rutoken ECP 0A1B");
        tokenProvider->containerNames = {L"rutoken-key"};
        for (const auto& certificate : {inMy, shared}) {
            certificate->containerName = std::wstring(L"store-key");
            certificate->keyProvider = csp;
        }

        sources.providers = [this] { return std::set<boost::shared_ptr<crypto::IProvider>>{csp, tokenProvider}; };
        sources.devices = [this] { return std::set<boost::shared_ptr<cryptoki::Device>>{rutoken, jacarta}; };
        sources.registryCertificates = [this] { return std::set<CertificatePtr>{inMy, shared}; };
        sources.providerStores = [] { return std::set<boost::shared_ptr<crypto::ICertificateStore>>(); };
    }

    std::vector<CertificateData> collect(const CandidateRequest& request) const {
        return ui::collectCertificateData(
            sources, request, [] { return false; }, now);
    }

    FakeToken token;
    boost::shared_ptr<cryptoki::Device> rutoken;
    boost::shared_ptr<cryptoki::Device> jacarta;
    boost::shared_ptr<NamedCertificate> onToken = namedCertificate("t1", {L"Токен", L"", L""}, now);
    boost::shared_ptr<NamedCertificate> onOtherToken = namedCertificate("t2", {L"Другой", L"", L""}, now);
    boost::shared_ptr<NamedCertificate> noContainer = namedCertificate("t3", {L"Без ключа", L"", L""}, now);
    // The same certificate on the token and in "my": the token's row stays.
    boost::shared_ptr<NamedCertificate> shared = namedCertificate("sh", {L"Общий", L"", L""}, now);
    boost::shared_ptr<NamedCertificate> inMy = namedCertificate("m1", {L"Иванов Иван", L"", L""}, now);
    boost::shared_ptr<FakeProvider> csp;
    boost::shared_ptr<FakeProvider> tokenProvider;
    CandidateSources sources;
};

TEST_F(CandidatesTest, TokenRowsFirstAndOneRowPerSerialNumber) {
    const testsupport::LogCapture log;
    const auto rows = collect({});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(storesOf(rows),
              (std::vector<std::string>{"JaCarta 77/t2", "my/m1", "Рутокен ЭЦП 0A1B/sh", "Рутокен ЭЦП 0A1B/t1"}));
    // Devices in device order (by id), JaCarta before Rutoken, then the store.
    EXPECT_EQ(rows[0].device, jacarta);
    EXPECT_EQ(rows[1].device, rutoken);
    EXPECT_EQ(rows[2].device, rutoken);
    const CertificateData& tokenRow = rows[1].certificate == onToken ? rows[1] : rows[2];
    EXPECT_EQ(tokenRow.provider, "Rutoken ECP 0A1B");
    EXPECT_EQ(tokenRow.container, "rutoken-key");
    EXPECT_EQ(tokenRow.device, rutoken);
    EXPECT_NE(tokenRow.label.find("<span>Рутокен ЭЦП 0A1B</span>"), std::string::npos);
    const CertificateData& storeRow = rows[3];
    EXPECT_EQ(storeRow.provider, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    EXPECT_EQ(storeRow.container, "store-key");
    EXPECT_FALSE(storeRow.device);
    EXPECT_EQ(storeRow.label.find("<img"), std::string::npos) << "no token picture in a store row";
    EXPECT_NE(storeRow.filterText.find("Иванов Иван"), std::string::npos);

    EXPECT_EQ(log.texts("visualization: "),
              (std::vector<std::string>{
                  "visualization: добавление сертификатов...", "visualization: токены: итого 3 сертификатов",
                  "visualization: хранилище My: итого 4 сертификатов",
                  "visualization: хранилище My: итого 4 сертификатов", "visualization: добавлено 4 сертификатов"}));
}

TEST_F(CandidatesTest, ProviderTextSelectsTokensAndContainers) {
    const struct {
        const char* provider;
        std::vector<std::string> rows;
    } cases[] = {
        // A token provider holds the text: only tokens whose id holds it, and only containers of the selected
        // providers (the CSP's "store-key" is not among the token provider's containers).
        {"rutoken", {"Рутокен ЭЦП 0A1B/t1"}},
        {"RUTOKEN ecp", {"Рутокен ЭЦП 0A1B/t1"}},
        // The CSP is selected: its containers; token rows need a token id that holds the text.
        {"crypto-pro gost r 34.10-2012", {"my/m1", "my/sh"}},
        // No provider holds the text: no selection, but a store row whose provider does not hold it is left out.
        {"jacarta", {"JaCarta 77/t2", "Рутокен ЭЦП 0A1B/sh", "Рутокен ЭЦП 0A1B/t1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        CandidateRequest request;
        request.provider = c.provider;
        EXPECT_EQ(storesOf(collect(request)), c.rows);
    }
}

TEST_F(CandidatesTest, ProfileSwitches) {
    onOtherToken->validTo = now - boost::posix_time::hours(1);
    inMy->containerName = std::wstring(L"gone-key");

    format::Message message;
    EXPECT_EQ(storesOf(collect(CandidateRequest::of(message, ""))),
              (std::vector<std::string>{"JaCarta 77/t2", "my/m1", "Рутокен ЭЦП 0A1B/sh", "Рутокен ЭЦП 0A1B/t1"}));

    // Only "true", "TRUE" and "1" switch a filter on.
    message.meta.profile["cert_validity"] = "yes";
    EXPECT_EQ(collect(CandidateRequest::of(message, "")).size(), 4u);
    message.meta.profile["cert_validity"] = "TRUE";
    EXPECT_EQ(storesOf(collect(CandidateRequest::of(message, ""))),
              (std::vector<std::string>{"my/m1", "Рутокен ЭЦП 0A1B/sh", "Рутокен ЭЦП 0A1B/t1"}))
        << "an expired certificate is not listed";

    // "provider": the certificate's container must be one of its provider's. Only the shared certificate, whose
    // token copy comes first, names its provider here; the provider's containers are asked for once per collection.
    message.meta.profile.clear();
    message.meta.profile["provider"] = "1";
    csp->containerCalls = 0;
    EXPECT_EQ(storesOf(collect(CandidateRequest::of(message, ""))), (std::vector<std::string>{"Рутокен ЭЦП 0A1B/sh"}));
    EXPECT_EQ(csp->containerCalls.load(), 1);
}

// A CryptoAPI provider lists its containers by unique name ("\\.\READER\name"), while a certificate of "my" links
// its key by the plain name: with the provider named by the request, or with the "provider" profile, that
// certificate is offered all the same.
TEST_F(CandidatesTest, ACertificateLinkedByThePlainContainerNameIsOffered) {
    csp->containerNames = {L"\\\\.\\HDIMAGE\\store-key", L"\\\\.\\HDIMAGE\\other-key"};
    CandidateRequest named;
    named.provider = "crypto-pro gost r 34.10-2012";
    EXPECT_EQ(storesOf(collect(named)), (std::vector<std::string>{"my/m1", "my/sh"}));

    CandidateRequest profile;
    profile.requireProviderContainer = true;
    EXPECT_EQ(storesOf(collect(profile)), (std::vector<std::string>{"my/m1", "Рутокен ЭЦП 0A1B/sh"}));
}

TEST_F(CandidatesTest, ClosingEndsWithoutRows) {
    for (int allowed = 0; allowed < 8; ++allowed) {
        SCOPED_TRACE(allowed);
        int asked = 0;
        const auto rows = ui::collectCertificateData(
            sources, {}, [&] { return ++asked > allowed; }, now);
        EXPECT_TRUE(rows.empty());
    }
    int asked = 0;
    ui::collectCertificateData(
        sources, {}, [&] { return ++asked > 1000; }, now);
    EXPECT_GT(asked, 8) << "every walk checks";
}

TEST_F(CandidatesTest, FailingSourceEndsTheCollection) {
    sources.providerStores = []() -> std::set<boost::shared_ptr<crypto::ICertificateStore>> {
        throw std::runtime_error("store listing failed");
    };
    EXPECT_THROW(collect({}), std::runtime_error);
}

}  // namespace
}  // namespace korvo::plugin::signing_test
