// The candidates of the crypto registry over the CryptoAPI stand-in: the store "my" with certificates linked to
// their key containers, and the stores of the default providers. A certificate that is also on a token (a token
// module's role over the stand-in's certificate) is listed once, as the token's.
#include "signing_support.h"
#include "wincrypt_backend_support.h"

#include "crypto_core/device.h"
#include "shared/converter.h"
#include "shared/hex.h"
#include "signing/certificate_candidates.h"
#include "testsupport/log_capture.h"
#include "wincrypt/certificate.h"

#include <gtest/gtest.h>

#include <QTextDocument>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <map>

namespace korvo::plugin::signing_test {
namespace {

using capi_test::controlOk;
using ui::CandidateRequest;
using ui::CandidateSources;
using ui::CertificateData;
using wincrypt_test::cryptoPro2012;

const std::string cryptoPro2012Utf8 = "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";

class StoreCandidatesTest : public wincrypt_test::BackendTest {
protected:
    // A self-signed certificate for a new CryptoPro 2012 container, written into the container.
    static std::string issue(const std::string& container, const std::string& subject, const std::string& extra = {}) {
        makeContainer(80, container);
        return controlOk("container.issue type=80 name=" + container +
                         " keyspec=1 self=1 store=1 subject=" + encoded(subject) + (extra.empty() ? "" : " " + extra));
    }

    // The certificate in "my", linked to its container.
    static void addToMy(const std::string& der, const std::string& container) {
        controlOk("store.add store=my link-type=80 link-provider=" + encoded(cryptoPro2012Utf8) +
                      " link-container=" + container + " link-keyspec=1",
                  der);
    }

    static std::string serialOf(const std::string& der) {
        return wincrypt::Certificate(der, crypto::ICertificate::Format::Der).serialNumber();
    }

    // Rows by serial number.
    static std::map<std::string, CertificateData> bySerial(const std::vector<CertificateData>& rows) {
        std::map<std::string, CertificateData> result;
        for (const auto& row : rows) {
            EXPECT_TRUE(result.emplace(row.certificate->serialNumber(), row).second) << "one row per serial number";
        }
        return result;
    }

    std::vector<CertificateData> collect(const CandidateSources& sources, const CandidateRequest& request = {}) {
        return ui::collectCertificateData(
            sources, request, [] { return false; }, boost::posix_time::second_clock::universal_time());
    }

    boost::weak_ptr<Session> session_;
};

TEST_F(StoreCandidatesTest, MyStoreAndProviderStores) {
    const std::string ivanov = issue("ivanov", "2.5.4.3=Иванов Иван Иванович;2.5.4.4=Иванов;2.5.4.42=Иван Иванович");
    addToMy(ivanov, "ivanov");
    const std::string injected = issue("injected", "CN=<b>x</b><img src=x>");
    const std::string expired =
        issue("expired", "CN=Просроченный", "not-before=20200101000000Z not-after=20210101000000Z");
    addToMy(expired, "expired");
    // In "my" without a link to a key container: never a candidate.
    makeContainer(80, "unlinked");
    const std::string unlinked =
        controlOk("container.issue type=80 name=unlinked keyspec=1 self=1 subject=CN=Unlinked");
    controlOk("store.add store=my", unlinked);

    const testsupport::LogCapture log;
    const auto rows = collect(CandidateSources::registry(session_));
    ASSERT_EQ(rows.size(), 3u);
    // "my" first (the certificate in both places is listed as the store's), then the provider's store.
    EXPECT_EQ(rows[0].store, "my");
    EXPECT_EQ(rows[1].store, "my");
    EXPECT_EQ(rows[2].store, cryptoPro2012Utf8);

    const auto found = bySerial(rows);
    const CertificateData& person = found.at(serialOf(ivanov));
    EXPECT_EQ(person.provider, cryptoPro2012Utf8);
    EXPECT_EQ(person.container, "ivanov");
    EXPECT_FALSE(person.device);
    EXPECT_NE(person.label.find("<td colspan='2'>Иванов Иван Иванович</td>"), std::string::npos) << person.label;

    const CertificateData& markup = found.at(serialOf(injected));
    // The provider's store names containers in the provider's own form.
    EXPECT_EQ(QString::fromStdString(markup.container).section('\\', -1), "injected") << markup.container;
    QTextDocument shown;
    shown.setHtml(QString::fromStdString(markup.label));
    EXPECT_TRUE(shown.toPlainText().contains("<b>x</b><img src=x>")) << shown.toPlainText().toStdString();
    EXPECT_EQ(markup.label.find("<b>x"), std::string::npos);

    const CertificateData& old = found.at(serialOf(expired));
    EXPECT_NE(old.label.find("Certificate has expired"), std::string::npos);
    EXPECT_EQ(found.count(serialOf(unlinked)), 0u);

    EXPECT_EQ(log.texts("visualization: "),
              (std::vector<std::string>{
                  "visualization: добавление сертификатов...", "visualization: токены: итого 0 сертификатов",
                  "visualization: хранилище My: итого 2 сертификатов",
                  "visualization: хранилище My: итого 3 сертификатов", "visualization: добавлено 3 сертификатов"}));

    // With the "cert_validity" switch the expired certificate goes.
    format::Message message;
    message.meta.profile["cert_validity"] = "true";
    EXPECT_EQ(bySerial(collect(CandidateSources::registry(session_), CandidateRequest::of(message, "")))
                  .count(serialOf(expired)),
              0u);
    // A provider text that no provider of the certificates holds leaves no row.
    EXPECT_TRUE(collect(CandidateSources::registry(session_), CandidateRequest::of(message, "Dravex")).empty());
}

TEST_F(StoreCandidatesTest, TokenCopyOfAStoreCertificateComesFirst) {
    const std::string both = issue("both", "CN=Сидоров");
    addToMy(both, "both");
    const std::string storeOnly = issue("store-only", "CN=Store only");
    addToMy(storeOnly, "store-only");

    FakeToken token;
    const auto device = tokenDevice(token, 3, "Rutoken ECP", "0A1B2C3D", "Рутокен ЭЦП 2.0");
    token.certificatesOf[3] = {boost::make_shared<wincrypt::Certificate>(both, crypto::ICertificate::Format::Der)};
    token.containerOf[serialOf(both)] = L"token-key";

    CandidateSources sources = CandidateSources::registry(session_);
    EXPECT_TRUE(sources.devices().empty()) << "the registry knows no token yet";
    sources.devices = [&] { return std::set<boost::shared_ptr<cryptoki::Device>>{device}; };
    const auto rows = collect(sources);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].store, "Рутокен ЭЦП 2.0");
    EXPECT_EQ(rows[0].provider, "Rutoken ECP 0A1B2C3D");
    EXPECT_EQ(rows[0].container, "token-key");
    EXPECT_EQ(rows[0].device, device);
    EXPECT_EQ(rows[0].certificate->serialNumber(), serialOf(both));
    EXPECT_EQ(rows[1].store, "my");
    EXPECT_EQ(rows[1].certificate->serialNumber(), serialOf(storeOnly));
    EXPECT_EQ(std::string(rows[0]), "certificate: " + hex::encode(serialOf(both), "", true) +
                                        "\nstore: Рутокен ЭЦП 2.0\nprovider: Rutoken ECP 0A1B2C3D\n"
                                        "container: token-key\ndevice: Rutoken ECP 0A1B2C3D\n");
}

}  // namespace
}  // namespace korvo::plugin::signing_test
