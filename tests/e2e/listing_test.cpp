#include "crypto_host.h"

#include "shared/json/binding.h"
#include "shared/tools.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QString>

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// The listing methods end to end: a real WebSocket client asks the staged host, whose crypto module lists the
// CryptoAPI stand-in's providers and the certificates of its stores with the demonstration identity in "my".
namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;

const std::vector<std::string> thirteenMethods = {
    "addCertificate",    "algorithms", "certificateFields", "certificateRequest", "certificates",
    "deleteCertificate", "hash",       "normalize",         "providers",          "signature",
    "signatureV2",       "tokens",     "verifySignature"};

// The metadata describes these; "algorithms" and "verifySignature" are answered without a description.
const std::vector<std::string> describedMethods = {
    "addCertificate", "certificateFields", "certificateRequest", "certificates", "deleteCertificate",
    "hash",           "normalize",         "providers",          "signature",    "signatureV2",
    "tokens"};

// The reply's result must be a JSON array of objects; each object as key to text.
std::vector<std::map<std::string, std::string>> objects(const format::Message& reply) {
    EXPECT_EQ(reply.code, "0") << reply.errorMessage;
    rapidjson::Document document;
    json_dto::parse(document, reply.method.result);
    std::vector<std::map<std::string, std::string>> result;
    if (!document.IsArray()) {
        ADD_FAILURE() << "not an array: " << reply.method.result;
        return result;
    }
    for (const auto& element : document.GetArray()) {
        std::map<std::string, std::string> object;
        for (const auto& member : element.GetObject()) {
            object[member.name.GetString()] = member.value.IsString() ? member.value.GetString() : "(not text)";
        }
        result.push_back(object);
    }
    return result;
}

std::vector<std::string> column(const std::vector<std::map<std::string, std::string>>& rows, const std::string& key) {
    std::vector<std::string> values;
    for (const auto& row : rows) {
        const auto found = row.find(key);
        values.push_back(found == row.end() ? "(absent)" : found->second);
    }
    return values;
}

class ListingTest : public CryptoHostTest {
protected:
    // One request with profile switches, on a connection of its own.
    format::Message withProfile(const std::string& method, const std::string& data,
                                const std::map<std::string, std::string>& profile) {
        auto client = host().connect();
        auto message = CryptoHost::request("profiled", method, data);
        message.meta.profile = {profile.begin(), profile.end()};
        client->send(json_dto::to_json(message));
        return json_dto::from_json<format::Message>(client->receiveText());
    }
};

TEST_F(ListingTest, MetadataDescribesElevenAndTheHostAnswersAllThirteenMethods) {
    QPluginLoader loader(QString::fromStdString((host().run().bin() / "modules" / "libsealmod.so").string()));
    const QJsonObject metadata = loader.metaData();
    EXPECT_EQ(metadata.value("IID").toString(), "plugin");
    EXPECT_EQ(metadata.value("className").toString(), "Crypto");
    const QJsonObject config = metadata.value("MetaData").toObject();
    EXPECT_EQ(config.value("format").toObject().value("type").toString(), "crypto");
    EXPECT_EQ(config.value("format").toObject().value("version").toString(), "1.3.19.0");
    std::vector<std::string> described;
    for (const auto& method : config.value("methods").toArray()) {
        described.push_back(method.toObject().value("type").toString().toStdString());
    }
    EXPECT_EQ(described, describedMethods);

    // Every one is in the method table: none is an unknown method.
    for (const auto& method : thirteenMethods) {
        EXPECT_NE(host().call(method, "{}").code, "20005") << method;
    }
    EXPECT_EQ(host().call("Providers", "").code, "20005");
}

TEST_F(ListingTest, ProvidersAreTheSupportedCspsInViewOrderFilteredBySubstrings) {
    const auto all = objects(host().call("providers", ""));
    EXPECT_EQ(column(all, "name"),
              (std::vector<std::string>{
                  "Aktiv ruToken CSP v1.0", "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider",
                  "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider",
                  "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider",
                  "Dravex Cryptographic Service Provider", "Dravex GOST 2012/1024 Cryptographic Service Provider",
                  "Dravex GOST 2012/512 Cryptographic Service Provider"}));
    EXPECT_EQ(column(all, "type"), (std::vector<std::string>{"1", "75", "80", "81", "2", "78", "77"}));
    EXPECT_EQ(column(all, "token"), std::vector<std::string>(all.size(), "false"));
    EXPECT_EQ(all.at(2).at("version"), "5.0");
    // Empty data, {} and an empty filter are the same list.
    EXPECT_EQ(host().call("providers", "{}").method.result, host().call("providers", "").method.result);
    EXPECT_EQ(host().call("providers", R"({"fields":{}})").method.result, host().call("providers", "").method.result);

    // The filter is a substring in any letter case.
    struct Case {
        const char* fields;
        std::vector<std::string> types;
    };
    for (const Case& c : {
             Case{R"({"name":"crypto-pro gost r 34.10-2012"})", {"80", "81"}},
             // A dot is a dot, not any character.
             Case{R"({"name":"."})", {"1", "75", "80", "81"}},
             Case{R"({"type":"8"})", {"80", "81", "78"}},
             Case{R"({"name":"DRAVEX","version":"4.4"})", {"2", "78", "77"}},
             Case{R"({"token":"true"})", {}},
             Case{R"({"name":""})", {"1", "75", "80", "81", "2", "78", "77"}},
             // A key the view lacks lists nothing.
             Case{R"({"nmae":""})", {}},
         }) {
        const auto rows = objects(host().call("providers", std::string(R"({"fields":)") + c.fields + "}"));
        EXPECT_EQ(column(rows, "type"), c.types) << c.fields;
    }
    const auto wrong = host().call("providers", "[]");
    EXPECT_EQ(wrong.code, "20001");
    EXPECT_EQ(wrong.errorMessage,
              "20001 Application 'Общая ошибка': error reading field \"fields\": unable to "
              "extract field \"fields\": parent json type must be object");
}

TEST_F(ListingTest, TokensAnswerAnEmptyListWithoutAToken) {
    EXPECT_EQ(host().call("tokens", "{}").method.result, "[]");
    EXPECT_EQ(host().call("tokens", R"({"store":"Rutoken ECP","fields":{"label":"."}})").method.result, "[]");
    const auto empty = host().call("tokens", "");
    EXPECT_EQ(empty.code, "20001");
    EXPECT_EQ(empty.errorMessage,
              "20001 Application 'Общая ошибка': JSON parse error: 'The document is empty.' "
              "(offset: 0)");
    const auto badStore = host().call("tokens", R"({"store":1})");
    EXPECT_EQ(badStore.errorMessage,
              "20001 Application 'Общая ошибка': error reading field \"store\": value is not std::string");
}

TEST_F(ListingTest, MyListsTheDemoIdentityWithItsKey) {
    const DemoIdentity& demo = host().demo();
    const auto rows = objects(host().call("certificates", R"({"store":"my"})"));
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.at("thumbprint") == demo.thumbprint; });
    ASSERT_NE(found, rows.end()) << host().call("certificates", R"({"store":"my"})").method.result;
    EXPECT_EQ(found->size(), 17u);
    EXPECT_EQ(found->at("container"), demo.container);
    EXPECT_EQ(found->at("provider"), demo.provider);
    EXPECT_EQ(found->at("hasPrivateKey"), "true");
    EXPECT_EQ(found->at("subject").find("2.5.4.3=Иванов Иван Иванович"), 0u);
    EXPECT_FALSE(found->at("raw").empty());
    EXPECT_TRUE(host().run().waitMessage("Certificates: found "));

    // The store name in any letter case and its alias; "root" holds the authority alone.
    const auto upper =
        objects(host().call("certificates", R"({"store":"MY","fields":{"thumbprint":")" + demo.thumbprint + R"("}})"));
    EXPECT_EQ(upper.size(), 1u);
    const auto root = objects(host().call("certificates", R"({"store":"root"})"));
    EXPECT_EQ(column(root, "thumbprint"), std::vector<std::string>{demo.authorityThumbprint});
    // Without a store: every store, the demo certificate among them.
    const auto every = column(objects(host().call("certificates", R"({"validCertificates":"true"})")), "thumbprint");
    EXPECT_NE(std::find(every.begin(), every.end(), demo.thumbprint), every.end());
}

TEST_F(ListingTest, CertificateFilterIsTextOrExpression) {
    const DemoIdentity& demo = host().demo();
    struct Case {
        std::string fields;
        bool listed;
    };
    for (const Case& c : {
             Case{R"({"thumbprint":")" + tools::lowered(demo.thumbprint) + R"("})", true},
             Case{R"({"subject":"Иванов Иван"})", true},
             Case{R"({"issuer":"korvo DEMO test"})", true},
             Case{R"({"subject":"^2\\.5\\.4\\.3=Иванов"})", true},
             Case{R"({"container":"^korvo-demo$","hasPrivateKey":"true"})", true},
             Case{R"({"enhancedKeyUsage":"1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4"})", true},
             Case{R"({"hasPrivateKey":"false"})", false},
             // Not an expression: nothing is listed, and it is no error.
             Case{R"({"subject":"["})", false},
             Case{R"({"subject.CN":""})", false},
         }) {
        const auto reply = host().call("certificates", R"({"store":"my","fields":)" + c.fields + "}");
        const auto thumbprints = column(objects(reply), "thumbprint");
        EXPECT_EQ(std::count(thumbprints.begin(), thumbprints.end(), demo.thumbprint), c.listed ? 1 : 0) << c.fields;
    }
    struct Wrong {
        const char* data;
        const char* text;
    };
    for (const Wrong& w : {
             Wrong{R"({"fields":{"subject":1}})", "error reading field \"fields\": value is not std::string"},
             Wrong{R"({"fields":["x"]})",
                   "error reading field \"fields\": value can't be deserialized into std::map-like container!"},
             Wrong{R"({"validCertificates":true})",
                   "error reading field \"validCertificates\": value is not std::string"},
         }) {
        const auto reply = host().call("certificates", w.data);
        EXPECT_EQ(reply.code, "20001") << w.data;
        EXPECT_EQ(reply.errorMessage, std::string("20001 Application 'Общая ошибка': ") + w.text);
    }
}

TEST_F(ListingTest, ProfileChecksKeepCertificatesWithKeysValidNow) {
    const DemoIdentity& demo = host().demo();
    const std::string type = std::to_string(demo.type);
    // Beside the demo identity in "my": an expired certificate without a key, and a current one linked to a
    // container the provider does not hold.
    host().capi({"container.create", "type=" + type, "name=listing-expired", "keyspec=1"});
    const std::string expired =
        host().capi({"container.issue", "type=" + type, "name=listing-expired", "keyspec=1",
                     "subject=CN=Listing expired", "issuer-type=" + type, "issuer-name=korvo-demo-ca",
                     "not-before=20200101000000Z", "not-after=20210101000000Z"});
    host().capi({"store.add", "store=my"}, expired);
    host().capi({"container.create", "type=" + type, "name=listing-orphan", "keyspec=1"});
    const std::string orphan =
        host().capi({"container.issue", "type=" + type, "name=listing-orphan", "keyspec=1", "subject=CN=Listing orphan",
                     "issuer-type=" + type, "issuer-name=korvo-demo-ca"});
    host().capi({"store.add", "store=my", "link-type=" + type, "link-provider=" + demo.provider,
                 "link-container=listing-gone", "link-keyspec=1"},
                orphan);

    const std::string data = R"({"store":"my","fields":{"subject":"Listing|Иванов"}})";
    const auto subjects = [](const format::Message& reply) {
        std::vector<std::string> names;
        for (const auto& row : objects(reply)) {
            names.push_back(row.at("subject").substr(0, row.at("subject").find(';')));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(subjects(host().call("certificates", data)),
              (std::vector<std::string>{"2.5.4.3=Listing expired", "2.5.4.3=Listing orphan",
                                        "2.5.4.3=Иванов Иван Иванович"}));
    EXPECT_EQ(subjects(withProfile("certificates", data, {{"cert_validity", "true"}})),
              (std::vector<std::string>{"2.5.4.3=Listing orphan", "2.5.4.3=Иванов Иван Иванович"}));
    EXPECT_EQ(subjects(withProfile("certificates", data, {{"container", "1"}})),
              (std::vector<std::string>{"2.5.4.3=Listing orphan", "2.5.4.3=Иванов Иван Иванович"}));
    EXPECT_EQ(subjects(withProfile("certificates", data, {{"provider", "TRUE"}})),
              (std::vector<std::string>{"2.5.4.3=Иванов Иван Иванович"}));
    // A switch that is not on changes nothing.
    EXPECT_EQ(subjects(withProfile("certificates", data, {{"cert_validity", "yes"}})).size(), 3u);
}

TEST_F(ListingTest, NoCertificatesMakesAnEmptyMyAnError) {
    const std::string nothing = R"({"fields":{"thumbprint":"^NONE$"},"store":")";
    for (const char* store : {"my", "My", "MY"}) {
        const auto reply = withProfile("certificates", nothing + store + "\"}", {{"no_certificates", "true"}});
        EXPECT_EQ(reply.code, "30054") << store;
        EXPECT_EQ(reply.errorMessage, "30054 Crypto 'Отсутствуют сертификаты'");
        EXPECT_EQ(reply.method.result, "");
    }
    // Another store, no store, or the switch off: an empty list.
    EXPECT_EQ(withProfile("certificates", nothing + "root\"}", {{"no_certificates", "true"}}).method.result, "[]");
    EXPECT_EQ(withProfile("certificates", R"({"fields":{"thumbprint":"^NONE$"}})", {{"no_certificates", "true"}})
                  .method.result,
              "[]");
    EXPECT_EQ(host().call("certificates", nothing + "my\"}").method.result, "[]");
    // A store that does have certificates is no error.
    EXPECT_EQ(withProfile("certificates", R"({"store":"my"})", {{"no_certificates", "true"}}).code, "0");
}

TEST_F(ListingTest, CertificateFieldsDescribeTheInstalledCopyOrTheBytes) {
    const DemoIdentity& demo = host().demo();
    const std::string file = R"({"certificate":{"path":")" + demo.certificate.string() + R"("},)";
    // The copy in "my" knows its key container.
    auto reply = host().call("certificateFields", file + R"("fields":["thumbprint","container","nope"]})");
    EXPECT_EQ(reply.code, "0") << reply.errorMessage;
    EXPECT_EQ(reply.method.result,
              R"({"container":")" + demo.container + R"(","thumbprint":")" + demo.thumbprint + R"("})");
    reply = host().call("certificateFields", file + R"("fields":[]})");
    rapidjson::Document all;
    json_dto::parse(all, reply.method.result);
    ASSERT_TRUE(all.IsObject()) << reply.method.result;
    EXPECT_EQ(all.MemberCount(), 17u);
    EXPECT_STREQ(all["hasPrivateKey"].GetString(), "true");

    // A certificate no store holds is described from its own bytes.
    const std::string type = std::to_string(demo.type);
    host().capi({"container.create", "type=" + type, "name=listing-loose", "keyspec=1"});
    const std::string loose =
        host().capi({"container.issue", "type=" + type, "name=listing-loose", "keyspec=1", "subject=CN=Listing loose",
                     "issuer-type=" + type, "issuer-name=korvo-demo-ca", "serial=0a0b0c"});
    const fs::path looseFile = host().work() / "loose.der";
    testsupport::writeFile(looseFile, loose);
    const auto fingerprint = testsupport::runOpenssl({"x509", "-inform", "DER", "-in", looseFile.string(), "-noout",
                                                      "-fingerprint", "-sha1"})
                                 .output;
    std::string sha1;
    std::copy_if(fingerprint.begin() + fingerprint.find('=') + 1, fingerprint.end(), std::back_inserter(sha1),
                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    reply = host().call("certificateFields",
                        R"({"certificate":{"path":")" + looseFile.string() +
                            R"("},"fields":["serialNumber","thumbprint","hasPrivateKey","container","subject"]})");
    EXPECT_EQ(reply.method.result, R"({"container":"","hasPrivateKey":"false","serialNumber":"0A0B0C","subject":)"
                                   R"("2.5.4.3=Listing loose","thumbprint":")" +
                                       sha1 + R"("})");

    struct Wrong {
        std::string data;
        const char* code;
        std::string text;
    };
    for (const Wrong& w : {
             Wrong{R"({"certificate":{},"fields":[]})", "30014", "30014 Crypto 'Сертификат не найден'"},
             Wrong{R"({"certificate":{"content":"MA=="},"fields":[]})", "30014", "30014 Crypto 'Сертификат не найден'"},
             Wrong{R"({"fields":[]})", "20001",
                   "20001 Application 'Общая ошибка': error reading field \"certificate\": mandatory field doesn't "
                   "exist"},
             Wrong{file + R"("fields":"thumbprint"})", "20001",
                   "20001 Application 'Общая ошибка': error reading field \"fields\": value can't be deserialized "
                   "into std::set-like container!"},
         }) {
        reply = host().call("certificateFields", w.data);
        EXPECT_EQ(reply.code, w.code) << w.data;
        EXPECT_EQ(reply.errorMessage, w.text) << w.data;
    }
}

TEST_F(ListingTest, AlgorithmsOfTheProviderTheNameMeans) {
    const auto ofCryptoPro = host().call("algorithms", cryptoPro2012);
    EXPECT_EQ(ofCryptoPro.code, "0");
    rapidjson::Document list;
    json_dto::parse(list, ofCryptoPro.method.result);
    ASSERT_TRUE(list.IsArray()) << ofCryptoPro.method.result;
    std::vector<std::string> algorithms;
    for (const auto& each : list.GetArray()) {
        algorithms.push_back(each.GetString());
    }
    EXPECT_TRUE(std::is_sorted(algorithms.begin(), algorithms.end()));
    for (const char* oid : {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"}) {
        EXPECT_NE(std::find(algorithms.begin(), algorithms.end(), oid), algorithms.end()) << oid;
    }
    // Part of the name in other letter case; the 512-bit provider offers the 512-bit hash.
    EXPECT_NE(host().call("algorithms", "2012 STRONG").method.result.find("\"1.2.643.7.1.1.2.3\""), std::string::npos);
    EXPECT_EQ(host().call("algorithms", tools::lowered(cryptoPro2012)).method.result, ofCryptoPro.method.result);
    for (const char* name : {"", "No such provider", "{}"}) {
        const auto reply = host().call("algorithms", name);
        EXPECT_EQ(reply.code, "0") << name;
        EXPECT_EQ(reply.method.result, "[]") << name;
    }
}

// The host's maintenance option asks the crypto module's "algorithms" for the named provider and logs the answer.
TEST(HostAlgorithmsOption, LogsTheAlgorithmsOfTheProviderTheNameMeans) {
    test::HostRun::Layout layout;
    layout.capi = true;
    layout.echo = false;
    test::HostRun run(layout);
    ASSERT_EQ(run.runToEnd({"-A", "gost r 34.10-2012 STRONG"}), 0) << run.dump();
    const auto lines = run.messages("core: algorithms ");
    ASSERT_EQ(lines.size(), 1u) << run.dump();
    EXPECT_EQ(lines[0].find("core: algorithms [\""), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\"1.2.643.7.1.1.2.3\""), std::string::npos) << lines[0];
}

// The token listing with a token module in service: the suite's host is restarted once with the test token
// module (type "rutoken", two fixed devices) beside the crypto module.
class TokenListingTest : public CryptoHostTest {
protected:
    static void TearDownTestSuite() {
        restarted_ = false;
        CryptoHostTest::TearDownTestSuite();
    }

    void SetUp() override {
        CryptoHostTest::SetUp();
        if (HasFatalFailure() || restarted_) {
            return;
        }
        const std::string plugin = testsupport::pluginFileName("token");
        fs::copy_file(fs::path(KORVO_TEST_PLUGINS_DIR) / plugin, host().run().bin() / "modules" / plugin);
        host().run().stop();
        host().run().start({"-P", "ws"});
        ASSERT_TRUE(host().run().waitListening(host().port())) << host().run().dump();
        restarted_ = true;
    }

    // One request on a connection of its own (the host's own connection ended with the restart).
    format::Message ask(const std::string& data, const std::string& method = "tokens",
                        const std::string& id = "tokens") {
        auto client = host().connect();
        client->send(json_dto::to_json(CryptoHost::request(id, method, data)));
        return json_dto::from_json<format::Message>(client->receiveText());
    }

    // The resets logged by every request answered so far. The console is read as it comes, and a request's lines
    // may reach it just after its reply: the host writes lines in the order they were logged, so once the line of a
    // later request (one device, no reset) has been read, so has every line of the requests before it.
    std::size_t resets() {
        const std::string id = "settle-" + std::to_string(++settles_);
        EXPECT_EQ(column(objects(ask(R"({"store":"rt1"})", "tokens", id)), "label").size(), 2u);
        EXPECT_TRUE(host().run().waitMessage("session: handle message: id: " + id + ",")) << host().run().dump();
        return host().run().messages("test-token: cache reset").size();
    }

private:
    static bool restarted_;
    int settles_ = 0;
};

bool TokenListingTest::restarted_ = false;

TEST_F(TokenListingTest, StoreNamesADeviceAndFieldsAreExpressions) {
    struct Case {
        const char* data;
        std::vector<std::string> labels;
    };
    for (const Case& c : {
             // The device filter: id, serial, label, model or alias, whole, letter case aside.
             Case{R"({"store":"rutoken ecp 3.0 0a1b2c3d"})", {"Work key"}},
             Case{R"({"store":"WORK KEY"})", {"Work key"}},
             Case{R"({"store":"rt1"})", {"Spare", "Work key"}},
             Case{R"({"store":"Rutoken"})", {}},
             // Field patterns are case-insensitive expressions found anywhere in the value.
             Case{R"({"fields":{"label":"^w"}})", {"Work key"}},
             Case{R"({"fields":{"containers":"key-2;"}})", {"Work key"}},
             Case{R"({"fields":{"model":"ECP$","label":""}})", {"Spare"}},
             Case{R"({"fields":{"serial":"."}})", {"Spare", "Work key"}},
             Case{R"({"store":"rt1","fields":{"lable":""}})", {}},
         }) {
        EXPECT_EQ(column(objects(ask(c.data)), "label"), c.labels) << c.data;
    }
    // A pattern that is no expression fails the request.
    const auto reply = ask(R"({"fields":{"label":"("}})");
    EXPECT_EQ(reply.code, "20001");
    EXPECT_EQ(reply.errorMessage.rfind("20001 Application 'Общая ошибка': ", 0), 0u) << reply.errorMessage;
    EXPECT_EQ(reply.method.result, "");
}

TEST_F(TokenListingTest, EveryDeviceInViewOrderAfterACacheReset) {
    const std::size_t before = resets();
    EXPECT_EQ(column(objects(ask(R"({"store":"rt1"})")), "label").size(), 2u);
    const auto reply = ask("{}");
    EXPECT_EQ(reply.code, "0") << reply.errorMessage;
    EXPECT_EQ(reply.method.result,
              R"([{"store":"Rutoken ECP 11223344","provider":"Rutoken ECP 11223344","label":"Spare",)"
              R"("serial":"11223344","model":"Rutoken ECP","containers":[],"certificates":[]},)"
              R"({"store":"Rutoken ECP 3.0 0A1B2C3D","provider":"Rutoken ECP 3.0 0A1B2C3D","label":"Work key",)"
              R"("serial":"0A1B2C3D","model":"Rutoken ECP 3.0","containers":["key-1","key-2"],"certificates":[]}])");
    // Only the listing of every device asked the tokens afresh.
    EXPECT_EQ(resets(), before + 1);
}

// A provider name that names a token device, in any letter case, selects the token back end instead of claiming that
// no such provider exists: signing there needs the device's PKCS#11 interface, which this test module's devices lack
// (30011, before any PIN), and verification checks the signature with the certificate it carries, as without a
// provider.
TEST_F(TokenListingTest, SigningAndVerifyingThroughATokenProviderReachTheToken) {
    const fs::path document = host().work() / "token-document.txt";
    testsupport::writeFile(document, "signed on a token\n");
    const std::string certificate = R"("certificate":{"path":")" + host().demo().certificate.string() + R"("})";
    struct Case {
        const char* method;
        std::string provider;
        const char* code;
        const char* result;
    };
    for (const Case& c : {Case{"signature", "rutoken ecp 3.0", "30011", ""}, Case{"signatureV2", "Work", "30004", ""},
                          Case{"signatureV2", "RUTOKEN ECP 11223344", "30011", ""},
                          Case{"verifySignature", "Rutoken ECP 11223344", "0", "false"},
                          Case{"verifySignature", "No such token", "30004", ""}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.provider);
        const std::string data =
            std::string(c.method) == "verifySignature"
                ? R"({"type":"attached","provider":")" + c.provider + R"(","signature":{"content":"MA=="}})"
                : R"({"files":[{"path":")" + document.string() + R"("}],"type":"attached","provider":")" + c.provider +
                      R"(",)" + certificate + "}";
        const auto reply = ask(data, c.method);
        EXPECT_EQ(reply.code, c.code) << reply.errorMessage;
        EXPECT_EQ(reply.method.result, c.result);
    }
    EXPECT_FALSE(fs::exists(host().work() / "token-document.txt.p7s"));
}

}  // namespace
}  // namespace korvo::plugin::e2e
