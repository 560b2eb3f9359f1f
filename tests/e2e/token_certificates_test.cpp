// Certificates on tokens end to end: a staged host with the stand-in token modules over one soft token root lists
// the token's certificates, containers and provider to a real WebSocket client, and answers with the coded errors
// of a certificate that is not on the token and of a locked PIN, without a PIN window.
#include "token_host.h"

#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;

struct Issued {
    fs::path key;
    fs::path certificate;
};

// A GOST key with its self-signed certificate, made by OpenSSL's command line in the host's scratch folder.
Issued issue(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    Issued files{folder / (name + ".key.pem"), folder / (name + ".cert.pem")};
    const auto key = testsupport::runOpenssl(
        {"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", files.key.string()}, folder);
    EXPECT_EQ(key.exitCode, 0) << key.output;
    const auto certificate =
        testsupport::runOpenssl({"req", "-new", "-x509", "-key", files.key.string(), "-subj", "/CN=" + name, "-days",
                                 "30", "-addext", "keyUsage=digitalSignature", "-out", files.certificate.string()},
                                folder);
    EXPECT_EQ(certificate.exitCode, 0) << certificate.output;
    return files;
}

// The digest `openssl dgst -engine gost` prints for the file, in upper-case hex.
std::string opensslDigest(const std::string& option, const fs::path& file) {
    const auto run = testsupport::runOpenssl({"dgst", "-engine", "gost", option, "-r", file.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const std::string& line : testsupport::splitLines(run.output)) {
        const auto blank = line.find(" *");
        if (blank != std::string::npos) {
            return boost::algorithm::to_upper_copy(line.substr(0, blank));
        }
    }
    ADD_FAILURE() << "no digest in: " << run.output;
    return {};
}

std::string byPath(const fs::path& file) {
    return R"("certificate":{"path":")" + file.string() + R"("})";
}

class TokenCertificates : public TokenHostTest {
protected:
    static void SetUpTestSuite() { startTokenHost({"rutoken", "jacarta", "esmart"}); }

    // One Rutoken with the key pair and certificate "signer", and a certificate that is on no token.
    void SetUp() override {
        TokenHostTest::SetUp();
        root().reset();
        root().addToken(token(0, "Rutoken ECP", "R0000001", "Test token"));
        signer_ = issue(host().work(), "signer");
        stranger_ = issue(host().work(), "stranger");
        root().importKey(0, signer_.key, "signer", "");
        root().importCertificate(0, signer_.certificate, "signer", "");
        // The token was made anew under the serial of the previous test's, maybe between two looks of the slot
        // watch: a listing of all tokens drops what the modules cached of it.
        ASSERT_EQ(tokens("{}").code, "0");
        root().setCallLog(true);
    }

    Issued signer_;
    Issued stranger_;
};

TEST_F(TokenCertificates, TokensCertificatesAndProvidersListTheTokensObjects) {
    const auto listed = tokens("{}");
    ASSERT_EQ(listed.code, "0") << listed.errorMessage;
    EXPECT_NE(listed.method.result.find(R"("containers":["signer"],"certificates":[{)"), std::string::npos)
        << listed.method.result;
    EXPECT_NE(listed.method.result.find(R"("subject":"2.5.4.3=signer")"), std::string::npos) << listed.method.result;

    const auto certificates = host().call("certificates", R"({"store":"Rutoken ECP R0000001"})");
    ASSERT_EQ(certificates.code, "0") << certificates.errorMessage;
    // The token's certificate names its own provider (the device) and its container (the key pair's id).
    for (const char* text :
         {R"("subject":"2.5.4.3=signer")", R"("provider":"Rutoken ECP R0000001")", R"("container":"signer")"}) {
        EXPECT_NE(certificates.method.result.find(text), std::string::npos) << text << "\n"
                                                                            << certificates.method.result;
    }
    EXPECT_EQ(certificates.method.result.find("stranger"), std::string::npos);

    const auto providers = host().call("providers", "");
    ASSERT_EQ(providers.code, "0") << providers.errorMessage;
    EXPECT_NE(providers.method.result.find(R"("name":"Rutoken ECP R0000001")"), std::string::npos)
        << providers.method.result;
    EXPECT_NE(providers.method.result.find("hardware version: 2.0 firmware version: 2.0"), std::string::npos)
        << providers.method.result;
}

TEST_F(TokenCertificates, MissingCertificatesAndLockedPinsAreCodedErrorsWithoutAWindow) {
    const auto missing =
        host().call("deleteCertificate", "{" + byPath(stranger_.certificate) + R"(,"store":"Rutoken ECP R0000001"})");
    EXPECT_EQ(missing.code, "30019") << missing.errorMessage;

    softtoken::admin::PinChange lock;
    lock.lock = true;
    root().changePin(0, lock);
    const auto locked =
        host().call("deleteCertificate", "{" + byPath(signer_.certificate) + R"(,"store":"Rutoken ECP R0000001"})");
    EXPECT_EQ(locked.code, "30052") << locked.errorMessage;
    const auto installing =
        host().call("addCertificate", "{" + byPath(stranger_.certificate) + R"(,"store":"Rutoken ECP R0000001"})");
    EXPECT_EQ(installing.code, "30052") << installing.errorMessage;

    // Nothing was written or deleted, and every session the host opened is closed again.
    const std::string calls = testsupport::readFile(root().callLog());
    EXPECT_EQ(calls.find(" C_CreateObject "), std::string::npos);
    EXPECT_EQ(calls.find(" C_DestroyObject "), std::string::npos);
    std::size_t opened = 0;
    std::size_t closed = 0;
    for (const auto& line : testsupport::splitLines(calls)) {
        opened += line.find(" C_OpenSession ") != std::string::npos && line.find("-> 0x0") != std::string::npos;
        closed += line.find(" C_CloseSession ") != std::string::npos;
    }
    EXPECT_EQ(opened, closed) << calls;
}

// "hash" naming the token as its provider: the token digests the document in blocks, without a PIN, and the answer is
// `openssl dgst`'s (GOST R 34.11-94 with the two digits of each byte exchanged, as every provider's answer is).
TEST_F(TokenCertificates, HashesOnTheTokenEqualOpensslDgst) {
    const fs::path document = host().work() / "token-hash.bin";
    std::string bytes(3 * 4096 + 777, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    testsupport::writeFile(document, bytes);
    std::string digest94 = opensslDigest("-md_gost94", document);
    for (std::size_t i = 0; i + 1 < digest94.size(); i += 2) {
        std::swap(digest94[i], digest94[i + 1]);
    }
    const std::string file = R"("file":{"path":")" + document.string() + R"("})";
    const struct {
        std::string fields;
        std::string expected;
    } cases[] = {
        {R"(,"algorithm":"1.2.643.7.1.1.2.2","provider":"Rutoken ECP R0000001")",
         opensslDigest("-md_gost12_256", document)},
        {R"(,"algorithm":"1.2.643.7.1.1.2.3","provider":"Rutoken ECP R0000001")",
         opensslDigest("-md_gost12_512", document)},
        {R"(,"algorithm":"1.2.643.2.2.9","provider":"Rutoken ECP R0000001")", digest94},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const auto reply = host().call("hash", "{" + file + c.fields + "}");
        ASSERT_EQ(reply.code, "0") << reply.errorMessage;
        EXPECT_NE(reply.method.result.find(R"("hash":")" + c.expected + R"(")"), std::string::npos)
            << reply.method.result;
        EXPECT_NE(reply.method.result.find(R"("provider":"Rutoken ECP R0000001")"), std::string::npos)
            << reply.method.result;
    }
    const std::string calls = testsupport::readFile(root().callLog());
    EXPECT_NE(calls.find(" C_DigestInit "), std::string::npos);
    EXPECT_EQ(calls.find(" C_Login "), std::string::npos);
}

}  // namespace
}  // namespace korvo::plugin::e2e
