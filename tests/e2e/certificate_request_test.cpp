// "certificateRequest" over a real WebSocket client: a new key container in the stand-in, a PKCS#10 request that
// OpenSSL accepts, and the row in the host's request database that ties the request's key to its container; eight
// requests at once give eight containers and eight rows.
#include "crypto_host.h"

#include "crypto_core/format/records.h"
#include "shared/base64.h"
#include "shared/hex.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <boost/filesystem/operations.hpp>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::runOpenssl;
using testsupport::writeFile;

const std::string requestData =
    R"({"subject":"CN=Иван Петров;O=Korvo Test","provider":"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider",)"
    R"("keyUsage":"digitalSignature;nonRepudiation","extendedKeyUsageOids":"1.3.6.1.5.5.7.3.2"})";

// One row of the request database as the host wrote it.
struct StoredRow {
    std::string publicKey;
    long long providerType = 0;
    std::string providerName;
    std::string request;
    long long exportable = -1;
    long long createdAt = 0;
};

// The rows of the host's request database by container, read through a connection of the test's own.
std::map<std::string, StoredRow> storedRows(const fs::path& file) {
    std::map<std::string, StoredRow> rows;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "e2e-reader");
        database.setDatabaseName(QString::fromStdString(file.string()));
        EXPECT_TRUE(database.open()) << file;
        QSqlQuery query(database);
        EXPECT_TRUE(query.exec(
            "SELECT container, publicKey, providerType, providerName, request, exportable, createdAt FROM csrData"));
        while (query.next()) {
            StoredRow& row = rows[query.value(0).toString().toStdString()];
            row.publicKey = query.value(1).toString().toStdString();
            row.providerType = query.value(2).toLongLong();
            row.providerName = query.value(3).toString().toStdString();
            row.request = query.value(4).toString().toStdString();
            row.exportable = query.value(5).toLongLong();
            row.createdAt = query.value(6).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase("e2e-reader");
    return rows;
}

class CertificateRequestTest : public CryptoHostTest {
protected:
    static fs::path database() { return host().run().dataDir() / "csr.db"; }

    // The request of a response written as a DER file.
    static fs::path requestFile(const crypto::format::CertificateResponse& response, const std::string& name) {
        const fs::path file = host().work() / name;
        writeFile(file, base64::decode(response.request.content));
        return file;
    }
};

TEST_F(CertificateRequestTest, ANewKeyPairItsRequestAndItsRowAndCodedErrorsWithoutRows) {
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const format::Message reply = host().call("certificateRequest", requestData);
    ASSERT_EQ(reply.code, "0") << reply.errorMessage;
    const auto response = json_dto::from_json<crypto::format::CertificateResponse>(reply.method.result);

    // The request travels as one line of base64 DER.
    EXPECT_EQ(response.request.contentEncoding, "base64");
    EXPECT_EQ(response.request.content.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(response.request.path, "");
    EXPECT_EQ(response.exportable, "true");
    const std::string container = response.container.path;
    ASSERT_FALSE(container.empty());
    EXPECT_EQ(response.container.content, "");

    const fs::path der = requestFile(response, "request.der");
    const auto verified = runOpenssl({"req", "-engine", "gost", "-inform", "DER", "-in", der.string(), "-verify",
                                      "-noout", "-subject", "-nameopt", "utf8,sep_semi_plus_space"});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("verify OK"), std::string::npos) << verified.output;
    EXPECT_NE(verified.output.find("CN=Иван Петров"), std::string::npos) << verified.output;

    // The key lives in the new container of the stand-in, named by its plain name after the unique prefix.
    const std::string plainName = container.substr(container.rfind('\\') + 1);
    const std::string info = host().capi({"container.info", "type=80", "name=" + plainName});
    EXPECT_NE(info.find("keyspecs=1"), std::string::npos) << info;

    // The row names the provider and the container, holds the same request, and its key is the request's key:
    // the public key's bytes, last byte first.
    const auto rows = storedRows(database());
    ASSERT_EQ(rows.count(container), 1u);
    const StoredRow& row = rows.at(container);
    EXPECT_EQ(row.request, response.request.content);
    EXPECT_EQ(row.providerType, 80);
    EXPECT_EQ(row.providerName, cryptoPro2012);
    EXPECT_EQ(row.exportable, 1);
    EXPECT_GE(row.createdAt, before);
    const fs::path publicKeyPem = host().work() / "request-key.pem";
    const fs::path publicKeyDer = host().work() / "request-key.der";
    ASSERT_EQ(
        runOpenssl({"req", "-inform", "DER", "-in", der.string(), "-noout", "-pubkey", "-out", publicKeyPem.string()})
            .exitCode,
        0);
    ASSERT_EQ(runOpenssl({"pkey", "-engine", "gost", "-pubin", "-in", publicKeyPem.string(), "-outform", "DER", "-out",
                          publicKeyDer.string()})
                  .exitCode,
              0);
    // A 256-bit GOST key: BIT STRING 03 43 00 around the OCTET STRING 04 40 and its 64 bytes.
    const std::string spki = readFile(publicKeyDer);
    ASSERT_GT(spki.size(), 69u);
    ASSERT_EQ(hex::encode(spki.substr(spki.size() - 69, 5)), "0343000440");
    EXPECT_EQ(row.publicKey, hex::encode(spki.substr(spki.size() - 66), "", true));

    // Requests that cannot be made get coded errors and leave no row.
    struct Case {
        const char* data;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"subject":"CN=x","provider":"No such provider"})", "30004 Crypto 'Не найден криптопровайдер'"},
        // A subject without a named item cannot be a request's name.
        {R"({"subject":"","provider":"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider"})",
         "30041 Crypto 'Некорректные значения параметров при формировании запроса на выпуск сертификата'"},
        // A policy arc that no encoding holds, and key usages that name no usage, are bad parameters too.
        {R"({"subject":"CN=x","provider":"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider",)"
         R"("certificatePolicies":"2.99999999999999999999"})",
         "30041 Crypto 'Некорректные значения параметров при формировании запроса на выпуск сертификата'"},
        {R"({"subject":"CN=x","provider":"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider",)"
         R"("keyUsage":"abc"})",
         "30041 Crypto 'Некорректные значения параметров при формировании запроса на выпуск сертификата': abc"},
        {R"({"subject":"CN=x","validityPeriodUnits":12})",
         R"(20001 Application 'Общая ошибка': error reading field "validityPeriodUnits": value is not std::string)"},
    };
    for (const Case& c : cases) {
        const format::Message reply = host().call("certificateRequest", c.data);
        EXPECT_EQ(reply.errorMessage, c.expected) << c.data;
        EXPECT_EQ(reply.method.result, "");
    }
    EXPECT_EQ(storedRows(database()).size(), rows.size());
}

TEST_F(CertificateRequestTest, EightRequestsAtOnceGiveEightContainersAndEightRows) {
    constexpr int count = 8;
    std::vector<format::Message> replies(count);
    std::vector<std::string> failures(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            try {
                // A connection of its own, closed after its reply so that the host's four connection threads
                // serve all eight.
                auto client = host().connect();
                client->send(json_dto::to_json(
                    CryptoHost::request("concurrent-" + std::to_string(i), "certificateRequest", requestData)));
                replies[i] = json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(60)));
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::string> containers;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(failures[i], "") << i;
        ASSERT_EQ(replies[i].code, "0") << replies[i].errorMessage;
        EXPECT_EQ(replies[i].id, "concurrent-" + std::to_string(i));
        containers.insert(
            json_dto::from_json<crypto::format::CertificateResponse>(replies[i].method.result).container.path);
    }
    EXPECT_EQ(containers.size(), static_cast<std::size_t>(count));
    const auto rows = storedRows(database());
    for (const std::string& container : containers) {
        EXPECT_EQ(rows.count(container), 1u) << container;
    }
}

// The installer of "addCertificate" finds the request's row when the certificate issued for the request comes back.
// The request's key goes to the demonstration identity's CSP, whose containers open no password prompt when a
// certificate is installed beside their key; the host lists that CSP (and so makes keys in it) only when it is the
// first of its type, so the host starts again with such a provider list.
class IssuedCertificateTest : public CertificateRequestTest {
protected:
    static void SetUpTestSuite() {
        CertificateRequestTest::SetUpTestSuite();
        try {
            host().stop();
            writeFile(host().run().capiRoot() / "providers.conf",
                      "80\t" + host().demo().provider + "\tsignalcom\t0304\n");
            host().start();
            restarted_ = true;
        } catch (const std::exception& e) {
            restartError_ = e.what();
        }
    }
    void SetUp() override {
        CertificateRequestTest::SetUp();
        ASSERT_TRUE(restarted_) << "the host did not restart: " << restartError_;
    }

    static format::Message call(const std::string& method, const std::string& data) {
        return host().call(method, data);
    }

private:
    static bool restarted_;
    static std::string restartError_;
};

bool IssuedCertificateTest::restarted_ = false;
std::string IssuedCertificateTest::restartError_;

TEST_F(IssuedCertificateTest, TheInstallerFindsTheRequestsRowForItsCertificate) {
    const format::Message made =
        call("certificateRequest", R"({"subject":"CN=Issued later","provider":")" + host().demo().provider + R"("})");
    ASSERT_EQ(made.code, "0") << made.errorMessage;
    const std::string container =
        json_dto::from_json<crypto::format::CertificateResponse>(made.method.result).container.path;
    const std::string plainName = container.substr(container.rfind('\\') + 1);
    ASSERT_EQ(storedRows(database()).count(container), 1u);

    // What the authority hands back for the request: a certificate for the request's key, stored nowhere yet.
    const std::string provider = "provider=" + host().demo().provider;
    const std::string issued = host().capi({"container.issue", "type=80", provider, "name=" + plainName, "keyspec=1",
                                            "self=1", "subject=CN=Issued later"});
    writeFile(host().work() / "issued.der", issued);
    std::string sha1 = runOpenssl({"dgst", "-sha1", "-r", (host().work() / "issued.der").string()}).output;
    sha1 = sha1.substr(0, sha1.find(' '));
    for (char& c : sha1) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }

    // The row's container wins over the one the page names.
    const format::Message installed =
        call("addCertificate", R"({"certificate":{"content":")" + base64::encode(issued) +
                                   R"(","contentEncoding":"base64"},"store":"my","container":"named by the page"})");
    ASSERT_EQ(installed.code, "0") << installed.errorMessage;
    EXPECT_EQ(installed.method.result, container);
    EXPECT_TRUE(host().run().waitMessage("crypto: found csrData:"));
    // The certificate now sits with its key and in "my".
    EXPECT_NE(host().capi({"container.info", "type=80", provider, "name=" + plainName}).find(sha1), std::string::npos);
    EXPECT_TRUE(fs::exists(host().run().capiRoot() / "stores" / "my" / (sha1 + ".cer")));
}

}  // namespace
}  // namespace korvo::plugin::e2e
