// "verifySignature" over a real WebSocket client: CMS signatures made the way the host makes them (the stand-in's
// SignedData writer with the demonstration identity's key) and by `openssl cms -sign`, whole and changed, attached
// and detached, with and without a named certificate.
#include "crypto_host.h"

#include "shared/base64.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::runOpenssl;
using testsupport::writeFile;

// A document whose text the signatures carry; a changed copy differs in one character.
const std::string document = "Договор поставки № 17\nСумма: 1000 руб.\n";
const std::string changedDocument = "Договор поставки № 17\nСумма: 9000 руб.\n";

// The signatures and certificates of the suite, made once.
struct Material {
    fs::path document;
    fs::path changedDocument;
    std::map<std::string, std::string> signatures;  // "host attached", "openssl detached", ... : DER bytes
    fs::path opensslCertificate;
};

void check(const testsupport::OpensslRun& run, const std::string& what) {
    if (run.exitCode != 0) {
        throw std::runtime_error(what + ": " + run.output);
    }
}

Material makeMaterial(CryptoHost& host) {
    Material m;
    const fs::path folder = host.work() / "verify";
    fs::create_directories(folder);
    m.document = folder / "document.txt";
    m.changedDocument = folder / "changed.txt";
    writeFile(m.document, document);
    writeFile(m.changedDocument, changedDocument);

    std::vector<std::string> sign = host.demo().containerWords();
    sign.insert(sign.begin(), "message.sign");
    m.signatures["host attached"] = host.capi(sign, document);
    sign.push_back("detached=1");
    m.signatures["host detached"] = host.capi(sign, document);

    // A key and certificate of the test's own: a signer the host's stores know nothing of.
    const fs::path key = folder / "openssl-key.pem";
    m.opensslCertificate = folder / "openssl-cert.pem";
    check(runOpenssl({"genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out",
                      key.string()}),
          "genpkey");
    check(runOpenssl({"req", "-engine", "gost", "-new", "-x509", "-key", key.string(), "-subj", "/CN=OpenSSL signer",
                      "-days", "30", "-out", m.opensslCertificate.string()}),
          "req");
    for (const bool detached : {false, true}) {
        const fs::path out = folder / (detached ? "openssl.sig" : "openssl.p7s");
        std::vector<std::string> args = {"cms",
                                         "-sign",
                                         "-engine",
                                         "gost",
                                         "-binary",
                                         "-in",
                                         m.document.string(),
                                         "-signer",
                                         m.opensslCertificate.string(),
                                         "-inkey",
                                         key.string(),
                                         "-outform",
                                         "DER",
                                         "-out",
                                         out.string()};
        if (!detached) {
            args.push_back("-nodetach");
        }
        check(runOpenssl(args), "cms -sign");
        m.signatures[detached ? "openssl detached" : "openssl attached"] = readFile(out);
    }
    return m;
}

class VerifySignatureTest : public CryptoHostTest {
protected:
    static void SetUpTestSuite() {
        CryptoHostTest::SetUpTestSuite();
        try {
            material_ = std::make_unique<Material>(makeMaterial(host()));
        } catch (const std::exception& e) {
            materialError_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        material_.reset();
        CryptoHostTest::TearDownTestSuite();
    }
    void SetUp() override {
        CryptoHostTest::SetUp();
        ASSERT_TRUE(material_) << "the signatures could not be made: " << materialError_;
    }

    static const Material& material() { return *material_; }

    // The reply's result ("true", "false") or its error text (the code first).
    static std::string verify(const std::string& data) {
        const format::Message reply = host().call("verifySignature", data);
        return reply.code == "0" || reply.code.empty() ? reply.method.result : reply.errorMessage;
    }

private:
    static std::unique_ptr<Material> material_;
    static std::string materialError_;
};

std::unique_ptr<Material> VerifySignatureTest::material_;
std::string VerifySignatureTest::materialError_;

// A file record with the bytes inline, as a page sends them.
std::string inlineRecord(const std::string& bytes) {
    return R"({"content":")" + base64::encode(bytes) + R"(","contentEncoding":"base64"})";
}

std::string pathRecord(const fs::path& file) {
    FileInfo record;
    record.path = file.string();
    return json_dto::to_json(record);
}

// The signed text inside an attached signature changed in place: the same length, another digest.
std::string changedInside(std::string signature) {
    const std::size_t at = signature.find("1000 руб.");
    if (at == std::string::npos) {
        throw std::runtime_error("the signature does not carry the document's text");
    }
    signature.replace(at, 4, "9000");
    return signature;
}

TEST_F(VerifySignatureTest, SignaturesAreValidWholeAndOverTheirDataOnly) {
    for (const std::string signer : {"host", "openssl"}) {
        SCOPED_TRACE(signer);
        const std::string signature = material().signatures.at(signer + " attached");
        EXPECT_EQ(verify(R"({"type":"attached","signature":)" + inlineRecord(signature) + "}"), "true");
        EXPECT_EQ(verify(R"({"type":"attached","signature":)" + inlineRecord(changedInside(signature)) + "}"), "false");
        // The same signature read from a file.
        const fs::path file = host().work() / "verify" / (signer + "-attached.p7s");
        writeFile(file, signature);
        EXPECT_EQ(verify(R"({"type":"attached","signature":)" + pathRecord(file) + "}"), "true");

        const std::string detached = inlineRecord(material().signatures.at(signer + " detached"));
        EXPECT_EQ(verify(R"({"type":"detached","signature":)" + detached + R"(,"content":)" +
                         pathRecord(material().document) + "}"),
                  "true");
        EXPECT_EQ(
            verify(R"({"type":"detached","signature":)" + detached + R"(,"content":)" + inlineRecord(document) + "}"),
            "true");
        EXPECT_EQ(verify(R"({"type":"detached","signature":)" + detached + R"(,"content":)" +
                         pathRecord(material().changedDocument) + "}"),
                  "false");
        // Read as attached, a detached signature covers no data of its own.
        EXPECT_EQ(verify(R"({"type":"attached","signature":)" + detached + R"(,"content":)" +
                         pathRecord(material().document) + "}"),
                  "false");
    }
}

TEST_F(VerifySignatureTest, ANamedCertificateAcceptsOnlyItsOwnSigner) {
    const std::string demo = R"("certificate":)" + pathRecord(host().demo().certificate);
    const std::string opensslSigner = R"("certificate":)" + pathRecord(material().opensslCertificate);
    const std::string hostAttached = inlineRecord(material().signatures.at("host attached"));
    const std::string opensslAttached = inlineRecord(material().signatures.at("openssl attached"));
    const std::string opensslDetached = inlineRecord(material().signatures.at("openssl detached"));
    const std::string content = R"(,"content":)" + pathRecord(material().document);

    EXPECT_EQ(verify(R"({"type":"attached",)" + demo + R"(,"signature":)" + hostAttached + "}"), "true");
    EXPECT_EQ(verify(R"({"type":"attached",)" + opensslSigner + R"(,"signature":)" + opensslAttached + "}"), "true");
    // Valid signatures, but by another signer than the one named.
    EXPECT_EQ(verify(R"({"type":"attached",)" + demo + R"(,"signature":)" + opensslAttached + "}"), "false");
    EXPECT_EQ(verify(R"({"type":"detached",)" + demo + R"(,"signature":)" + opensslDetached + content + "}"), "false");
    EXPECT_EQ(verify(R"({"type":"attached",)" + opensslSigner + R"(,"signature":)" + hostAttached + "}"), "false");
}

TEST_F(VerifySignatureTest, AProviderTextChoosesTheBackEndAndUncheckableRequestsGetCodedErrors) {
    // A part of a CSP's name in another letter case means the CryptoAPI back end.
    const std::string attached = inlineRecord(material().signatures.at("host attached"));
    EXPECT_EQ(verify(R"({"type":"attached","provider":"crypto-pro gost r 34.10-2012","signature":)" + attached + "}"),
              "true");

    const std::string signature = inlineRecord(material().signatures.at("host detached"));
    const std::string content = R"(,"content":)" + pathRecord(material().document);
    // Only the exact kinds are known.
    EXPECT_EQ(verify(R"({"type":"Detached","signature":)" + signature + content + "}"), "30009 Crypto 'Не найден тип'");
    // A detached signature without its data, and a request without a signature.
    EXPECT_EQ(verify(R"({"type":"detached","signature":)" + signature + "}"), "20006 Application 'Данные не найдены'");
    EXPECT_EQ(verify(R"({"type":"attached"})"), "20006 Application 'Данные не найдены'");
    EXPECT_EQ(verify(R"({"type":"attached","provider":"No such provider","signature":)" + signature + "}"),
              "30004 Crypto 'Не найден криптопровайдер'");
    EXPECT_EQ(verify(R"({"content":{}})").substr(0, 5), "20001");
}

// Signatures the host makes itself through "signature" with the demonstration identity, whose CSP signs without a
// password prompt.
class HostSignedTest : public CryptoHostTest {
protected:
    static std::string verify(const std::string& data) {
        const format::Message reply = host().call("verifySignature", data);
        return reply.code == "0" || reply.code.empty() ? reply.method.result : reply.errorMessage;
    }

    // The host's signature of the document, inline.
    static std::string sign(const std::string& type) {
        const format::Message reply =
            host().call("signature", R"({"files":[)" + inlineRecord(document) + R"(],"certificate":)" +
                                         pathRecord(host().demo().certificate) + R"(,"type":")" + type + R"("})");
        if (reply.code != "0") {
            throw std::runtime_error("the host did not sign: " + reply.errorMessage);
        }
        const auto files = json_dto::from_json<std::vector<FileInfo>>(reply.method.result);
        if (files.size() != 1) {
            throw std::runtime_error("one signature file expected: " + reply.method.result);
        }
        return std::string(files.front());
    }
};

TEST_F(HostSignedTest, TheHostsOwnSignaturesVerifyAndOnlyForTheirSigner) {
    const std::string signer = R"("certificate":)" + pathRecord(host().demo().certificate) + ",";
    // Another certificate of the host's stores: it did not sign.
    const std::string other = R"("certificate":)" + pathRecord(host().demo().authorityCertificate) + ",";

    const std::string attached = sign("attached");
    EXPECT_EQ(verify(R"({"type":"attached","signature":)" + inlineRecord(attached) + "}"), "true");
    EXPECT_EQ(verify(R"({"type":"attached",)" + signer + R"("signature":)" + inlineRecord(attached) + "}"), "true");
    EXPECT_EQ(verify(R"({"type":"attached","signature":)" + inlineRecord(changedInside(attached)) + "}"), "false");
    EXPECT_EQ(verify(R"({"type":"attached",)" + other + R"("signature":)" + inlineRecord(attached) + "}"), "false");

    const std::string detached = inlineRecord(sign("detached"));
    const std::string content = R"(,"content":)" + inlineRecord(document) + "}";
    EXPECT_EQ(verify(R"({"type":"detached","signature":)" + detached + content), "true");
    EXPECT_EQ(verify(R"({"type":"detached",)" + signer + R"("signature":)" + detached + content), "true");
    EXPECT_EQ(verify(R"({"type":"detached","signature":)" + detached + R"(,"content":)" +
                     inlineRecord(changedDocument) + "}"),
              "false");
    EXPECT_EQ(verify(R"({"type":"detached",)" + other + R"("signature":)" + detached + content), "false");
}

}  // namespace
}  // namespace korvo::plugin::e2e
