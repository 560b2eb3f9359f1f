// Signatures on a token end to end: the staged host with the demonstration token that scripts/provision-demo.sh
// makes in the soft token, a real WebSocket client, and the PIN typed into the host's dialog on an X server of the
// test's own. CMS signatures (attached, detached, CAdES-T) must pass openssl cms -verify against the demonstration
// authority, "gost" and "xades" XML signatures the independent judge, and "verifySignature" through the token's
// provider checks them without the token's key; every request, failed or not, leaves no session open and no login
// behind on the token.
#include "token_host.h"

#include "shared/base64.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"
#include "testsupport/cms_time_stamp.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/request_data.h"
#include "testsupport/time_stamp_authority.h"
#include "testsupport/xml_signature_judge.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

const std::string text = "Договор поставки № 7: signed on the token.";

using testsupport::byPath;
using testsupport::jsonText;

std::string statement() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ns:Заявление xmlns:ns=\"urn://x-artefacts/statement\" xmlns=\"urn://x-artefacts/common\">\n"
           "  <Заявитель Id=\"applicant\"><ФИО>Петров Пётр Петрович</ФИО><Сумма>2 000</Сумма></Заявитель>\n"
           "  <Примечание xmlns=\"\">без замечаний</Примечание>\n"
           "  <ns:Подписи/>\n</ns:Заявление>\n";
}

class TokenSignatureEndToEnd : public TokenHostTest {
protected:
    // The three token modules over the one library, as the host is staged: each reaches the demonstration token.
    static void SetUpTestSuite() { startOnDisplay({"rutoken", "jacarta", "esmart"}, true); }

    void SetUp() override {
        TokenHostTest::SetUp();
        ASSERT_FALSE(host().demoToken().provider.empty()) << "no demonstration token";
        folder_ = host().work() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
        root().setCallLog(true);
        logStart_ = testsupport::splitLines(testsupport::readFile(root().callLog())).size();
    }

    fs::path document(const std::string& name, const std::string& bytes) const {
        testsupport::writeFile(folder_ / name, bytes);
        return folder_ / name;
    }

    // A "signature" request for the file on the demonstration token; `rest` adds keys.
    static std::string onToken(const fs::path& file, const std::string& rest,
                               const fs::path& certificate = host().demoToken().certificate) {
        return R"({"files":[)" + byPath(file.string()) + R"(],"certificate":)" + byPath(certificate.string()) +
               R"(,"provider":)" + jsonText(host().demoToken().provider) + rest + "}";
    }

    // The request on a connection of its own; the demonstration PIN is typed into the PIN dialog each time it shows
    // until the reply comes. `pins` counts the dialogs answered.
    static format::Message withPin(const std::string& method, const std::string& data, int* pins = nullptr) {
        // Each PIN dialog is one past the count of those that took input before it.
        std::size_t mark = host().inputTaken("PIN dialog");
        auto reply = std::async(std::launch::async, [method, data] {
            auto client = host().connect();
            client->send(json_dto::to_json(CryptoHost::request("token-" + method, method, data)), 60s);
            return json_dto::from_json<format::Message>(client->receiveText(120s));
        });
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (reply.wait_for(200ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no reply to " << method << "\n" << host().run().dump();
                break;
            }
            const std::string window = display().pinDialog();
            if (!window.empty()) {
                typePinOnceTaken(window, mark, host().demoToken().pin);
                mark = host().inputTaken("PIN dialog");
                if (pins != nullptr) {
                    ++*pins;
                }
                // The dialog checks the PIN for a moment before it closes: the same window is not a new question.
                const auto closing = std::chrono::steady_clock::now() + 30s;
                while (reply.wait_for(100ms) != std::future_status::ready && display().pinDialog() == window &&
                       std::chrono::steady_clock::now() < closing) {
                }
            }
        }
        return reply.get();
    }

    // The signed file of a good reply; the reply's error fails the test.
    static fs::path signedFile(const format::Message& reply) {
        EXPECT_EQ(reply.code, "0") << reply.errorMessage;
        if (reply.code != "0") {
            return {};
        }
        const auto files = json_dto::from_json<std::vector<FileInfo>>(reply.method.result);
        EXPECT_EQ(files.size(), 1u) << reply.method.result;
        return files.empty() ? fs::path() : fs::path(files[0].path);
    }

    // openssl cms -verify against the demonstration authority; the content it gives back.
    std::string verifiedCms(const fs::path& signature, const fs::path* content) const {
        const auto run =
            testsupport::verifyCms(signature, content, host().demo().authorityCertificate, signature.string() + ".out");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("Verification successful"), std::string::npos) << run.output;
        return testsupport::readFile(signature.string() + ".out");
    }

    // "verifySignature" of an XML document with the token's certificate: "true", "false" or the error code.
    static std::string verifyXml(const std::string& bytes) {
        const std::string data = R"({"type":"xmldsig","signature":{"content":)" + jsonText(base64::encode(bytes)) +
                                 R"(,"contentEncoding":"base64"},"certificate":)" +
                                 byPath(host().demoToken().certificate.string()) + "}";
        const auto reply = host().call("verifySignature", data);
        return reply.code == "0" ? reply.method.result : reply.code;
    }

    // Every session the requests since SetUp opened on the token was closed, and a login, when there was one, was
    // followed by a logout.
    void expectNothingLeftOpen() const {
        const auto all = testsupport::splitLines(testsupport::readFile(root().callLog()));
        const std::vector<std::string> lines(all.begin() + static_cast<long>(std::min(logStart_, all.size())),
                                             all.end());
        std::size_t opened = 0;
        std::size_t closed = 0;
        bool loggedIn = false;
        for (const std::string& line : lines) {
            opened += line.find(" C_OpenSession ") != std::string::npos ? 1 : 0;
            closed += line.find(" C_CloseSession ") != std::string::npos ? 1 : 0;
            if (line.find(" C_Login ") != std::string::npos) {
                loggedIn = true;
            } else if (line.find(" C_Logout ") != std::string::npos) {
                loggedIn = false;
            }
        }
        EXPECT_GT(opened, 0u) << "the call log shows no session of the requests";
        EXPECT_EQ(opened, closed) << "sessions left open";
        EXPECT_FALSE(loggedIn) << "a login without a logout after it";
    }

    fs::path folder_;
    std::size_t logStart_ = 0;
};

TEST_F(TokenSignatureEndToEnd, CmsAttachedAndDetachedVerifyWithOpenssl) {
    const fs::path contract = document("contract.txt", text);
    struct Row {
        const char* type;
        const char* suffix;
        bool detached;
    };
    for (const Row& row : {Row{"attached", ".txt.p7s", false}, Row{"detached", ".txt.sig", true}}) {
        SCOPED_TRACE(row.type);
        int pins = 0;
        const fs::path made =
            signedFile(withPin("signature", onToken(contract, R"(,"type":")" + std::string(row.type) + "\""), &pins));
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made, folder_ / (std::string("contract") + row.suffix));
        EXPECT_EQ(pins, 1) << "one PIN per signature";
        EXPECT_EQ(verifiedCms(made, row.detached ? &contract : nullptr), text);
    }
    expectNothingLeftOpen();
}

TEST_F(TokenSignatureEndToEnd, CadesTOnTheTokenCarriesTheLoopbackStamp) {
    testsupport::TimeStampAuthority tsa;
    const std::string stamp = R"(,"timestamp":{"tsaUrl":)" + jsonText(tsa.url()) + R"(,"require":"true"})";
    for (const std::string type : {"attached", "detached"}) {
        SCOPED_TRACE(type);
        const fs::path pdf = document(type + ".pdf", text + type);
        const std::size_t asked = tsa.requestCount();
        const fs::path made = signedFile(withPin("signature", onToken(pdf, R"(,"type":")" + type + "\"" + stamp)));
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(tsa.requestCount(), asked + 1);
        EXPECT_EQ(verifiedCms(made, type == "detached" ? &pdf : nullptr), text + type);
        const auto checked =
            testsupport::verifyTimeStamp(testsupport::readFile(made), tsa.caCertificateFile(), folder_ / type);
        EXPECT_EQ(checked.exitCode, 0) << checked.output;
        EXPECT_NE(checked.output.find("Verification: OK"), std::string::npos) << checked.output;
    }
    expectNothingLeftOpen();
}

TEST_F(TokenSignatureEndToEnd, EveryXmlKindSignedOnTheTokenVerifies) {
    testsupport::TimeStampAuthority tsa;
    struct Kind {
        const char* name;
        std::string xml;
        bool judged;
        const char* signedText;
    };
    const Kind kinds[] = {
        {"gost", R"({"type":"gost"})", true, "без замечаний"},
        {"detached",
         R"({"type":"detached","referenceURI":"applicant","signToElementXPath":"/ns:Заявление/ns:Подписи"})", false,
         "2 000"},
        {"xades", R"({"type":"xades"})", true, "Петров"},
        {"xades-t", R"({"type":"xades"},"timestamp":{"require":"true","tsaUrl":)" + jsonText(tsa.url()) + "}", true,
         "Петров"},
    };
    int number = 0;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path source = document("statement" + std::to_string(++number) + ".xml", statement());
        const fs::path made =
            signedFile(withPin("signature", onToken(source, R"(,"type":"xmldsig","xml":)" + kind.xml)));
        ASSERT_FALSE(made.empty());
        const std::string signedDocument = testsupport::readFile(made);
        if (kind.judged) {
            const auto verdict = testsupport::judgeXmlSignatures(signedDocument, folder_);
            EXPECT_TRUE(verdict.valid) << verdict.report << signedDocument;
        }
        if (std::string(kind.name) == "xades-t") {
            const auto stamped = testsupport::verifyXadesTimeStamp(signedDocument, tsa.caCertificateFile(), folder_);
            EXPECT_EQ(stamped.exitCode, 0) << stamped.output;
        }
        // Checked like any signature: with the certificate it carries, not on the token.
        EXPECT_EQ(verifyXml(signedDocument), "true");
        std::string tampered = signedDocument;
        const auto at = tampered.find(kind.signedText);
        ASSERT_NE(at, std::string::npos);
        tampered[at + std::string(kind.signedText).size() - 1] ^= 0x01;
        EXPECT_EQ(verifyXml(tampered), "false");
    }
    expectNothingLeftOpen();
}

// "verifySignature" that names the token as its provider checks a signature made on it like any other, with the
// certificate the signature carries: altered content is "false", and no PIN or login is asked.
TEST_F(TokenSignatureEndToEnd, VerifyingThroughTheTokenProviderNeedsNoKey) {
    const fs::path contract = document("verified.txt", text);
    const fs::path altered = document("altered.txt", text + ".");
    const fs::path attached = signedFile(withPin("signature", onToken(contract, R"(,"type":"attached")")));
    const fs::path detached = signedFile(withPin("signature", onToken(contract, R"(,"type":"detached")")));
    const fs::path xml = signedFile(withPin(
        "signature", onToken(document("verified.xml", statement()), R"(,"type":"xmldsig","xml":{"type":"gost"})")));
    ASSERT_FALSE(attached.empty() || detached.empty() || xml.empty());
    // The same signatures with one byte of what they sign changed.
    const auto alteredCopy = [this](const fs::path& made, const std::string& signedText) {
        std::string bytes = testsupport::readFile(made);
        const auto at = bytes.find(signedText);
        EXPECT_NE(at, std::string::npos) << made;
        if (at != std::string::npos) {
            bytes[at + signedText.size() - 1] ^= 0x01;
        }
        return document("altered-" + made.filename().string(), bytes);
    };
    const fs::path alteredAttached = alteredCopy(attached, "signed on the token");
    const fs::path alteredXml = alteredCopy(xml, "без замечаний");

    const auto logins = [] {
        std::size_t count = 0;
        for (const std::string& line : testsupport::splitLines(testsupport::readFile(root().callLog()))) {
            count += line.find(" C_Login ") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    const std::size_t loginsBefore = logins();
    const auto file = [](const fs::path& path) { return byPath(path.string()); };
    const std::string provider = R"(,"provider":)" + jsonText(host().demoToken().provider);
    const std::string byCertificate = R"(,"certificate":)" + file(host().demoToken().certificate);
    struct Row {
        const char* name;
        std::string data;
        const char* result;
    };
    const Row rows[] = {
        {"attached", R"({"type":"attached","signature":)" + file(attached) + provider + "}", "true"},
        {"attached, altered", R"({"type":"attached","signature":)" + file(alteredAttached) + provider + "}", "false"},
        {"detached",
         R"({"type":"detached","signature":)" + file(detached) + R"(,"content":)" + file(contract) + provider +
             byCertificate + "}",
         "true"},
        {"detached, other content",
         R"({"type":"detached","signature":)" + file(detached) + R"(,"content":)" + file(altered) + provider + "}",
         "false"},
        {"xml", R"({"type":"xmldsig","signature":)" + file(xml) + provider + byCertificate + "}", "true"},
        {"xml, altered", R"({"type":"xmldsig","signature":)" + file(alteredXml) + provider + "}", "false"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto reply = host().call("verifySignature", row.data);
        EXPECT_EQ(reply.code, "0") << reply.errorMessage;
        EXPECT_EQ(reply.method.result, row.result);
    }
    EXPECT_EQ(logins(), loginsBefore) << "a verification logged in to the token";
    EXPECT_TRUE(display().pinDialog().empty());
    expectNothingLeftOpen();
}

TEST_F(TokenSignatureEndToEnd, RefusalsLeaveNoSessionAndNoLogin) {
    const fs::path contract = document("refused.txt", text);
    struct Row {
        const char* name;
        std::string data;
        const char* code;
        bool cancel;  // the user closes the PIN dialog
    };
    const Row rows[] = {
        // The CryptoAPI identity's certificate is not on the token: refused before any PIN is asked.
        {"a certificate the token lacks", onToken(contract, R"(,"type":"detached")", host().demo().certificate),
         "30019", false},
        {"a device nobody has",
         R"({"files":[)" + byPath(contract.string()) + R"(],"provider":"Rutoken ECP 99999999","type":"detached"})",
         "30004", false},
        {"the PIN dialog closed", onToken(contract, R"(,"type":"detached")"), "20003", true},
        {"an XML element that is not there",
         onToken(document("refused.xml", statement()),
                 R"(,"type":"xmldsig","xml":{"type":"detached","elementToSignXPath":"/ns:Заявление/Нет"})"),
         "30028", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t mark = host().inputTaken("PIN dialog");
        auto reply = std::async(std::launch::async, [&row] {
            auto client = host().connect();
            client->send(json_dto::to_json(CryptoHost::request("refused", "signature", row.data)), 60s);
            return json_dto::from_json<format::Message>(client->receiveText(120s));
        });
        if (row.cancel) {
            focusUntilInputTaken(display().waitForPinDialog(), "PIN dialog", mark);
            display().xdotool({"key", "Escape"});
        }
        ASSERT_EQ(reply.wait_for(120s), std::future_status::ready);
        const auto answer = reply.get();
        EXPECT_EQ(answer.code, row.code) << answer.errorMessage;
        EXPECT_TRUE(display().pinDialog().empty()) << "no PIN dialog stays open";
    }
    EXPECT_FALSE(fs::exists(folder_ / "refused.txt.sig"));
    EXPECT_FALSE(fs::exists(folder_ / "refused.sgn.xml"));
    expectNothingLeftOpen();
}

// CMS and XML signatures on the token at once, on four connections: the requests take turns on the token, so none
// ends another's login in the middle of its signing. The PIN is typed once and remembered, so it comes last: the other
// tests expect a PIN dialog.
TEST_F(TokenSignatureEndToEnd, CmsAndXmlSignaturesAtOnceOnFourConnections) {
    const fs::path contract = document("together.txt", text);
    const fs::path gostFile = document("together-gost.xml", statement());
    const fs::path xadesFile = document("together-xades.xml", statement());
    {
        const std::size_t mark = host().inputTaken("PIN dialog");
        auto first = std::async(std::launch::async, [&] {
            auto client = host().connect();
            client->send(json_dto::to_json(CryptoHost::request("remembered", "signature",
                                                               onToken(contract, R"(,"type":"attached")"))),
                         60s);
            return json_dto::from_json<format::Message>(client->receiveText(120s));
        });
        typePinOnceTaken(display().waitForPinDialog(), mark, host().demoToken().pin, true);
        ASSERT_EQ(first.wait_for(120s), std::future_status::ready);
        ASSERT_EQ(first.get().code, "0");
    }
    struct Connection {
        std::string data;
        std::vector<format::Message> replies;
    };
    std::vector<Connection> connections = {
        {onToken(contract, R"(,"type":"attached")"), {}},
        {onToken(contract, R"(,"type":"detached")"), {}},
        {onToken(gostFile, R"(,"type":"xmldsig","xml":{"type":"gost"})"), {}},
        {onToken(xadesFile, R"(,"type":"xmldsig","xml":{"type":"xades"})"), {}},
    };
    std::vector<std::future<void>> running;
    for (std::size_t c = 0; c < connections.size(); ++c) {
        running.push_back(std::async(std::launch::async, [&connections, c] {
            auto client = host().connect();
            for (int round = 0; round < 3; ++round) {
                const std::string id = "together-" + std::to_string(c) + "-" + std::to_string(round);
                client->send(json_dto::to_json(CryptoHost::request(id, "signature", connections[c].data)), 60s);
                connections[c].replies.push_back(json_dto::from_json<format::Message>(client->receiveText(120s)));
            }
        }));
    }
    for (auto& connection : running) {
        ASSERT_EQ(connection.wait_for(300s), std::future_status::ready);
        connection.get();
    }
    EXPECT_TRUE(display().pinDialog().empty()) << "the remembered PIN answers every request";
    for (const Connection& connection : connections) {
        for (const format::Message& reply : connection.replies) {
            EXPECT_EQ(reply.code, "0") << reply.id << ": " << reply.errorMessage;
        }
    }
    // What the last of them wrote is sound: each kind is judged independently.
    EXPECT_EQ(verifiedCms(folder_ / "together.txt.p7s", nullptr), text);
    EXPECT_EQ(verifiedCms(folder_ / "together.txt.sig", &contract), text);
    for (const char* made : {"together-gost.sgn.xml", "together-xades.sgn.xml"}) {
        const auto verdict = testsupport::judgeXmlSignatures(testsupport::readFile(folder_ / made), folder_);
        EXPECT_TRUE(verdict.valid) << made << ": " << verdict.report;
    }
    expectNothingLeftOpen();
}

}  // namespace
}  // namespace korvo::plugin::e2e
