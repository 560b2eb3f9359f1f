/*
 * Checks the two steps of a certificate request: create() runs a creator and translates its
 * failures, and answer() turns the creator's result into the reply and a row in an SQLite file. A
 * fake creator or a hand-made result replaces the real cryptography. The rows are read back
 * through a separate Qt connection, and also through requests::find(), to confirm that what was
 * stored can be found again.
 */
#include "crypto_module/certificate_request.h"

#include "crypto_core/csr_creator_params.h"
#include "crypto_core/format/records.h"
#include "crypto_core/ssl_exception.h"
#include "crypto_module/request_database.h"
#include "fake_crypto_objects.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <string>

namespace korvo::plugin::module::csr {
namespace {

namespace fs = boost::filesystem;
using boost::log::trivial::error;
using boost::log::trivial::warning;
using crypto::ICsrCreator;
using Result = ICsrCreator::Result;

// A creator that answers with whatever the test says.
class FakeCreator : public ICsrCreator {
public:
    // The stored function may return a result or throw; the request parameters are ignored.
    explicit FakeCreator(std::function<boost::shared_ptr<Result>()> make) : make_(std::move(make)) {}
    boost::shared_ptr<Result> operator()(const boost::shared_ptr<crypto::CsrCreatorParams>&) const override {
        return make_();
    }

private:
    std::function<boost::shared_ptr<Result>()> make_;
};

boost::shared_ptr<Result> result(std::string request, std::string container, std::string publicKey,
                                 bool exportable = true) {
    auto r = boost::make_shared<Result>();
    r->request = std::move(request);
    r->container = std::move(container);
    r->publicKey = std::move(publicKey);
    r->exportable = exportable;
    return r;
}

// The error's code and the text attached to it, or "none".
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const exception::Exception& e) {
        // The attached text is optional, and get_error_info() gives null without it; then only the
        // code is returned.
        const auto* attached = boost::get_error_info<exception::Responce_>(e);
        return std::to_string(e.code().value()) + (attached != nullptr ? " " + *attached : std::string());
    }
    return "none";
}

// Every row of the file: publicKey, providerType, providerName, container, request, exportable.
std::vector<std::vector<std::string>> rowsOf(const fs::path& file) {
    std::vector<std::vector<std::string>> rows;
    {
        // The inner scope destroys the query and the connection object before removeDatabase(),
        // which Qt requires to release a named connection cleanly.
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "csr-test-reader");
        database.setDatabaseName(QString::fromStdString(file.string()));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return rows.
        EXPECT_TRUE(database.open());
        QSqlQuery query(database);
        EXPECT_TRUE(
            query.exec("SELECT publicKey, providerType, providerName, container, request, exportable "
                       "FROM csrData ORDER BY id"));
        while (query.next()) {
            std::vector<std::string> row;
            for (int i = 0; i < 6; ++i) {
                // Values are compared as text, so a numeric column such as exportable reads "0" or
                // "1".
                row.push_back(query.value(i).toString().toStdString());
            }
            rows.push_back(row);
        }
    }
    QSqlDatabase::removeDatabase("csr-test-reader");
    return rows;
}

class CertificateRequestStepsTest : public ::testing::Test {
protected:
    testsupport::TempDir folder;
    // Built from folder, so it must be declared after it. The file itself does not exist until a
    // test stores a row.
    fs::path database = folder.path() / "csr.db";
    crypto::testing::FakeProvider provider{80, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider"};
};

TEST_F(CertificateRequestStepsTest, LibraryFailuresBecomeBadParametersAndOthersPass) {
    const auto params = boost::make_shared<crypto::CsrCreatorParams>();
    // The return type is spelled out because a body that only throws would be deduced as void.
    const FakeCreator ssl([]() -> boost::shared_ptr<Result> {
        throw ssl::exception::SslException(ssl::exception::Codes::CsrSignFailed);
    });
    const FakeCreator system([]() -> boost::shared_ptr<Result> { throw crypto::exception::SystemException(5); });
    const FakeCreator crypto([]() -> boost::shared_ptr<Result> {
        throw crypto::exception::CryptoException(crypto::exception::CryptoErrors::ProviderNotFound);
    });
    const testsupport::LogCapture log;
    EXPECT_EQ(failure([&] { create(ssl, params); }), "30041");
    EXPECT_EQ(failure([&] { create(system, params); }), "30041");
    // A CryptoException keeps its own code, 30004, while the two library failures above both
    // become 30041.
    EXPECT_EQ(failure([&] { create(crypto, params); }), "30004");
    const auto failures = log.texts("crypto: certificate request failed: ");
    // Three calls fail but two lines are logged: only translated errors are, since their original
    // code, such as 50017, would otherwise be lost to the caller.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("50017"), std::string::npos) << failures[0];
    EXPECT_EQ(log.lines().front().severity, error);
}

TEST_F(CertificateRequestStepsTest, AMissingPartIsCorruptOutputAndNothingIsStored) {
    struct Case {
        boost::shared_ptr<Result> made;
        const char* expected;
    };
    // The parts are checked in the order request, container, key: the second case lacks both
    // request and container, and the request is named.
    const Case cases[] = {
        {nullptr, "20012 csr request"},
        {result("", "", "\x01"), "20012 csr request"},
        {result("MII", "", "\x01"), "20012 csr container"},
        {result("MII", "c", ""), "20012 csr publicKey"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure([&] { answer(provider, c.made, database); }), c.expected);
    }
    // The parts are checked before the database is touched, so not even an empty file appears.
    EXPECT_FALSE(fs::exists(database));
}

TEST_F(CertificateRequestStepsTest, TheAnswerAndItsRowCarryOneLineOfRequestAndTheReversedKey) {
    // CRLF and LF are removed but a lone CR stays, so the request becomes MIIBBCC, CR, DD. The key
    // bytes 01 02 0A are stored in reverse order as the hex text 0A0201.
    const auto response = answer(provider, result("MII\r\nBB\nCC\rDD\r\n", "korvo-1", "\x01\x02\x0A", false), database);
    ASSERT_TRUE(response);
    // Inside the raw string, \r is JSON's escape for that CR; the expected row below holds the
    // character itself.
    EXPECT_EQ(
        json_dto::to_json(*response),
        R"({"container":{"id":"","name":"","path":"korvo-1","content":"","contentEncoding":"","contentFormat":""},)"
        R"("request":{"id":"","name":"","path":"","content":"MIIBBCC\rDD","contentEncoding":"base64",)"
        R"("contentFormat":""},"exportable":"false"})");

    answer(provider, result("MIIsecond", "korvo-2", "\xFF"), database);
    const auto rows = rowsOf(database);
    ASSERT_EQ(rows.size(), 2u) << "the second request adds a row to the table the first one made";
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"0A0201", "80", "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider",
                                        "korvo-1", "MIIBBCC\rDD", "0"}));
    EXPECT_EQ(rows[1][3], "korvo-2");
    EXPECT_EQ(rows[1][5], "1");
    // The lookup takes the key in its stored form, reversed and in hex.
    const auto found = requests::find(database, "0A0201");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->container, "korvo-1");
}

TEST_F(CertificateRequestStepsTest, ADatabaseThatCannotBeWrittenLeavesTheAnswer) {
    const testsupport::LogCapture log;
    // A folder that does not exist cannot hold the file.
    const auto response = answer(provider, result("MII", "korvo-1", "\x01"), folder.path() / "missing" / "csr.db");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->container.path, "korvo-1");
    EXPECT_EQ(log.count(warning, "crypto: setDatabaseName failed"), 1);
}

}  // namespace
}  // namespace korvo::plugin::module::csr
