#include "crypto_host.h"

#include "crypto_module/request_database.h"
#include "shared/base64.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::runOpenssl;

const std::string signalCom2012 = "Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider";

// The stand-in's providers with the Signal-COM CSP first of type 80: its containers keep no password, so
// installing into them opens no password prompt in the host.
const char* const providersConf =
    "80\tSignal-COM GOST R 34.10-2012 (256) Cryptographic Provider\tsignalcom\t0304\n"
    "80\tCrypto-Pro GOST R 34.10-2012 KC1 CSP\tcryptopro\t0500\n"
    "81\tCrypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider\tcryptopro\t0500\n"
    "75\tCrypto-Pro GOST R 34.10-2001 Cryptographic Service Provider\tcryptopro\t0500\n"
    "77\tDravex GOST 2012/512 Cryptographic Service Provider\tdravex\t0404\n"
    "78\tDravex GOST 2012/1024 Cryptographic Service Provider\tdravex\t0404\n"
    "2\tDravex Cryptographic Service Provider\tdravex\t0404\n";

struct Reply {
    std::string code;
    std::string errorMessage;
    std::string result;
};

// A certificate for a new stand-in container of the first type-80 provider, not stored with its key nor in any
// store: what a certification authority hands back for a request.
struct Issued {
    std::string container;
    std::string der;
    fs::path pem;
    std::string thumbprint;
};

std::string upper(const std::string& text) {
    return boost::algorithm::to_upper_copy(text);
}

class CertificateInstallE2eTest : public CryptoHostTest {
protected:
    // The host lists its providers when it starts: it is restarted once the list is written, and the suite then
    // speaks to it on a connection of its own.
    void SetUp() override {
        CryptoHostTest::SetUp();
        if (client_) {
            return;
        }
        CryptoHost& h = host();
        h.stop();
        testsupport::writeFile(h.run().capiRoot() / "providers.conf", providersConf);
        h.start();
        client_ = h.connect();
    }

    static void TearDownTestSuite() {
        client_.reset();
        CryptoHostTest::TearDownTestSuite();
    }

    static Reply call(const std::string& method, const std::string& data) {
        const std::string id = method + "-" + std::to_string(++calls_);
        client_->send(json_dto::to_json(CryptoHost::request(id, method, data)), std::chrono::seconds(60));
        const auto reply = json_dto::from_json<format::Message>(client_->receiveText(std::chrono::seconds(60)));
        EXPECT_EQ(reply.id, id);
        return {reply.code, reply.errorMessage, reply.method.result};
    }

    static Issued issue(const std::string& container, const std::string& extra = {}) {
        host().capi({"container.create", "type=80", "name=" + container, "keyspec=1"});
        std::vector<std::string> args{
            "container.issue", "type=80", "name=" + container,
            "keyspec=1",       "self=1",  "subject=CN=" + container + ";O=Korvo install test"};
        if (!extra.empty()) {
            args.push_back(extra);
        }
        Issued issued;
        issued.container = container;
        issued.der = host().capi(args);
        const fs::path der = host().work() / (container + ".der");
        testsupport::writeFile(der, issued.der);
        issued.pem = host().work() / (container + ".pem");
        const auto converted = runOpenssl({"x509", "-inform", "DER", "-in", der.string(), "-out", issued.pem.string()});
        EXPECT_EQ(converted.exitCode, 0) << converted.output;
        const auto digest = runOpenssl({"dgst", "-sha1", "-r", der.string()});
        issued.thumbprint = upper(digest.output.substr(0, digest.output.find(' ')));
        return issued;
    }

    static std::string certificateByPath(const fs::path& pem) {
        return R"("certificate":{"path":")" + pem.string() + R"("})";
    }
    static std::string certificateInline(const std::string& der) {
        return R"("certificate":{"content":")" + base64::encode(der) + R"(","contentEncoding":"base64"})";
    }

    static fs::path storeEntry(const std::string& store, const std::string& thumbprint, const char* extension) {
        return host().run().capiRoot() / "stores" / store / (thumbprint + extension);
    }
    static std::string containerInfo(const std::string& container) {
        return host().capi({"container.info", "type=80", "name=" + container});
    }

private:
    static std::unique_ptr<testsupport::WsClient> client_;
    static unsigned calls_;
};

std::unique_ptr<testsupport::WsClient> CertificateInstallE2eTest::client_;
unsigned CertificateInstallE2eTest::calls_ = 0;

TEST_F(CertificateInstallE2eTest, AddCertificateChecksInOrder) {
    const std::string demo = certificateByPath(host().demo().certificate);
    // An RSA certificate is refused before its store is looked at.
    const fs::path rsa = host().work() / "rsa.pem";
    const auto made = runOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=RSA", "-keyout",
                                  (host().work() / "rsa.key").string(), "-out", rsa.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const struct {
        std::string data;
        std::string code;
        std::string message;
    } cases[] = {
        {"{}", "20001", ""},
        {"{" + certificateByPath(rsa) + R"(,"store":"Root"})", "30021", "1.2.840.113549.1.1.11"},
        {"{" + demo + "}", "30013", ""},
        // Read-only stores in any case are refused by name before the store is opened.
        {"{" + demo + R"(,"store":"Root","container":"auto"})", "30026", ": Root"},
        {"{" + demo + R"(,"store":"TrustedPeople"})", "30026", ": TrustedPeople"},
        {"{" + demo + R"(,"store":"no such store"})", "30010", ""},
    };
    for (const auto& c : cases) {
        const Reply reply = call("addCertificate", c.data);
        EXPECT_EQ(reply.code, c.code) << c.data << ": " << reply.errorMessage;
        EXPECT_NE(reply.errorMessage.find(c.message), std::string::npos) << reply.errorMessage;
    }
}

TEST_F(CertificateInstallE2eTest, DeleteCertificateChecksInOrder) {
    const Issued loose = issue("sk3-delete-checks");
    const struct {
        std::string data;
        std::string code;
    } cases[] = {
        {"{" + certificateByPath(loose.pem) + "}", "20001"},
        {R"({"certificate":{},"store":"my"})", "30014"},
        {"{" + certificateByPath(loose.pem) + R"(,"store":""})", "30013"},
        {"{" + certificateByPath(loose.pem) + R"(,"store":"ROOT"})", "30026"},
        {"{" + certificateByPath(loose.pem) + R"(,"store":"no such store"})", "30010"},
        // The store does not hold it: nothing changes.
        {"{" + certificateByPath(loose.pem) + R"(,"store":"my"})", "30019"},
    };
    for (const auto& c : cases) {
        const Reply reply = call("deleteCertificate", c.data);
        EXPECT_EQ(reply.code, c.code) << c.data << ": " << reply.errorMessage;
    }
    EXPECT_TRUE(fs::exists(storeEntry("root", host().demo().authorityThumbprint, ".cer")));
}

// The distrusted store is the system's word on whom not to trust: a page can neither put the user's own certificate
// there (every later signing with a chain check would fail) nor lift a distrust by deleting from it.
TEST_F(CertificateInstallE2eTest, TheDisallowedStoreIsReadOnlyToRequests) {
    const std::string demo = certificateByPath(host().demo().certificate);
    for (const char* store : {"disallowed", "Disallowed"}) {
        SCOPED_TRACE(store);
        const Reply reply = call("addCertificate", "{" + demo + R"(,"store":")" + store + R"("})");
        EXPECT_EQ(reply.code, "30026") << reply.errorMessage;
        EXPECT_NE(reply.errorMessage.find(std::string(": ") + store), std::string::npos) << reply.errorMessage;
    }
    EXPECT_FALSE(fs::exists(storeEntry("disallowed", host().demo().thumbprint, ".cer")));

    const Issued distrusted = issue("sk3-distrusted");
    host().capi({"store.add", "store=disallowed"}, distrusted.der);
    ASSERT_TRUE(fs::exists(storeEntry("disallowed", distrusted.thumbprint, ".cer")));
    const Reply removed =
        call("deleteCertificate", "{" + certificateByPath(distrusted.pem) + R"(,"store":"disallowed"})");
    EXPECT_EQ(removed.code, "30026") << removed.errorMessage;
    EXPECT_TRUE(fs::exists(storeEntry("disallowed", distrusted.thumbprint, ".cer")));
}

TEST_F(CertificateInstallE2eTest, AStoreOnlyInstallationAndItsDeletion) {
    const Issued loose = issue("sk3-store-only");
    Reply reply = call("addCertificate", "{" + certificateInline(loose.der) + R"(,"store":"My"})");
    ASSERT_EQ(reply.code, "0") << reply.errorMessage;
    EXPECT_EQ(reply.result, "");
    EXPECT_EQ(readFile(storeEntry("my", loose.thumbprint, ".cer")), loose.der);
    // No container was asked for: the certificate is not linked to a key, nor stored with one.
    EXPECT_EQ(readFile(storeEntry("my", loose.thumbprint, ".props")).find("keyprov.container="), std::string::npos);
    EXPECT_EQ(containerInfo(loose.container).find(loose.thumbprint), std::string::npos);

    reply = call("deleteCertificate", "{" + certificateByPath(loose.pem) + R"(,"store":"my"})");
    ASSERT_EQ(reply.code, "0") << reply.errorMessage;
    EXPECT_EQ(reply.result, "true");
    EXPECT_FALSE(fs::exists(storeEntry("my", loose.thumbprint, ".cer")));
    reply = call("deleteCertificate", "{" + certificateByPath(loose.pem) + R"(,"store":"my"})");
    EXPECT_EQ(reply.code, "30019");
}

TEST_F(CertificateInstallE2eTest, InstallsIntoTheNamedContainerAndTheMyStore) {
    // The container's name begins with the provider's code, as the containers of certificate requests do.
    const Issued issued = issue("sk3-install-named");
    Reply reply =
        call("addCertificate", "{" + certificateByPath(issued.pem) +
                                   R"(,"store":"my","container":"sk3-install-named","friendlyName":"Подпись"})");
    ASSERT_EQ(reply.code, "0") << reply.errorMessage;
    EXPECT_EQ(reply.result, "sk3-install-named");
    EXPECT_NE(containerInfo(issued.container).find(issued.thumbprint), std::string::npos);
    const std::string properties = readFile(storeEntry("my", issued.thumbprint, ".props"));
    EXPECT_NE(properties.find("keyprov.container="), std::string::npos) << properties;
    EXPECT_NE(properties.find("prop.11="), std::string::npos) << properties;

    // The installed certificate now hashes on its own key's provider.
    reply = call("hash", "{" + certificateByPath(issued.pem) + R"(,"file":{"content":"abc"}})");
    ASSERT_EQ(reply.code, "0") << reply.errorMessage;
    EXPECT_NE(reply.result.find(signalCom2012), std::string::npos) << reply.result;

    reply = call("deleteCertificate", "{" + certificateByPath(issued.pem) + R"(,"store":"my"})");
    ASSERT_EQ(reply.code, "0") << reply.errorMessage;
    EXPECT_FALSE(fs::exists(storeEntry("my", issued.thumbprint, ".cer")));
}

TEST_F(CertificateInstallE2eTest, AutomaticSearchFindsTheContainerOfTheKey) {
    // The sign tool names the provider's maker; "auto" takes whichever container holds the key.
    const Issued issued = issue("auto-search-key", "subject-means=Signal-COM CSP");
    Reply reply = call("addCertificate", "{" + certificateByPath(issued.pem) + R"(,"store":"my","container":"auto"})");
    ASSERT_EQ(reply.code, "0") << reply.errorMessage;
    EXPECT_NE(reply.result.find("auto-search-key"), std::string::npos) << reply.result;
    EXPECT_NE(containerInfo(issued.container).find(issued.thumbprint), std::string::npos);
    EXPECT_TRUE(fs::exists(storeEntry("my", issued.thumbprint, ".cer")));

    // A container that no source finds.
    const Issued lost = issue("lost-key-container");
    reply = call("addCertificate", "{" + certificateByPath(lost.pem) + R"(,"store":"my","container":"auto"})");
    EXPECT_EQ(reply.code, "30005") << reply.errorMessage;
    EXPECT_FALSE(fs::exists(storeEntry("my", lost.thumbprint, ".cer")));
}

TEST_F(CertificateInstallE2eTest, TheRequestDatabaseNamesTheContainer) {
    const Issued issued = issue("sk3-database-key");
    // The key text as the request database keeps it: the key's bytes (the end of the SubjectPublicKeyInfo) in
    // upper-case hex, last byte first; a prefix in lower case is enough.
    const fs::path spki = host().work() / "database-key.spki";
    const auto exported = runOpenssl({"x509", "-in", issued.pem.string(), "-noout", "-pubkey"});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    testsupport::writeFile(host().work() / "database-key.pub", exported.output.substr(exported.output.find("-----")));
    const auto der = runOpenssl({"pkey", "-pubin", "-in", (host().work() / "database-key.pub").string(), "-outform",
                                 "DER", "-out", spki.string()});
    ASSERT_EQ(der.exitCode, 0) << der.output;
    std::string key = readFile(spki);
    key = key.substr(key.size() - 66);
    std::reverse(key.begin(), key.end());
    static const char* digits = "0123456789abcdef";
    std::string prefix;
    for (std::size_t i = 0; i < 12; ++i) {
        prefix += digits[static_cast<unsigned char>(key[i]) >> 4];
        prefix += digits[static_cast<unsigned char>(key[i]) & 0xF];
    }

    const fs::path database = host().run().dataDir() / "csr.db";
    module::requests::Row row;
    row.publicKey = prefix;
    row.providerType = 80;
    row.providerName = signalCom2012;
    row.container = "sk3-database-key";
    row.request = "MA==";
    ASSERT_TRUE(module::requests::record(database, row));

    // The row's container wins over the one the request names.
    Reply reply = call("addCertificate",
                       "{" + certificateByPath(issued.pem) + R"(,"store":"my","container":"sk3-some-other-name"})");
    ASSERT_EQ(reply.code, "0") << reply.errorMessage;
    EXPECT_EQ(reply.result, "sk3-database-key");
    EXPECT_NE(containerInfo(issued.container).find(issued.thumbprint), std::string::npos);
    EXPECT_TRUE(host().run().waitMessage("crypto: found csrData:"));

    // A row whose container is an absolute path where no file is.
    fs::remove(database);
    row.container = (host().work() / "no-such-container").string();
    ASSERT_TRUE(module::requests::record(database, row));
    reply = call("addCertificate", "{" + certificateByPath(issued.pem) + R"(,"store":"my","container":"auto"})");
    EXPECT_EQ(reply.code, "30005") << reply.errorMessage;

    // A token's row whose token is not connected leaves no provider to install with.
    fs::remove(database);
    row.providerType = 0;
    row.providerName = "Rutoken ECP 0A1B2C3D";
    row.container = "token-key";
    ASSERT_TRUE(module::requests::record(database, row));
    reply = call("addCertificate", "{" + certificateByPath(issued.pem) + R"(,"store":"my","container":"auto"})");
    EXPECT_EQ(reply.code, "30032") << reply.errorMessage;
    fs::remove(database);
}

// Names from a request or from the request database reach the log escaped: a line break in them cannot end the
// host's line and forge the next one.
TEST_F(CertificateInstallE2eTest, NamesFromRequestsReachTheLogEscaped) {
    const auto forged = [] {
        for (const std::string& line : host().run().consoleLines()) {
            if (line.rfind("crypto: forged", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    const Issued lost = issue("sk3-escaped-lost");
    Reply reply = call("addCertificate", "{" + certificateByPath(lost.pem) +
                                             R"(,"store":"my","container":"sk3-escaped-lost\ncrypto: forged"})");
    EXPECT_NE(reply.code, "0");
    EXPECT_TRUE(host().run().waitMessage("crypto: use container: sk3-escaped-lost\\ncrypto: forged"))
        << host().run().dump();

    const fs::path database = host().run().dataDir() / "csr.db";
    fs::remove(database);
    module::requests::Row row;
    row.publicKey = "";  // a prefix of every key
    row.providerType = 80;
    row.providerName = signalCom2012;
    row.container = "sk3-escaped\ncrypto: forged container";
    row.request = "MA==";
    ASSERT_TRUE(module::requests::record(database, row));
    reply = call("addCertificate", "{" + certificateByPath(lost.pem) + R"(,"store":"my","container":"auto"})");
    EXPECT_NE(reply.code, "0");
    EXPECT_TRUE(host().run().waitMessage("crypto: found csrData:")) << host().run().dump();
    fs::remove(database);
    EXPECT_FALSE(forged()) << host().run().dump();
}

}  // namespace
}  // namespace korvo::plugin::e2e
