// The host's real client end to end: Debian's headless Chromium with the test extension (extension/) opens the test
// page (page/), and through the page and the extension, which speaks to a staged host on ws://localhost, lists,
// signs, verifies, hashes and makes a certificate request. Every signature the page receives is judged by the openssl
// tool or the independent XML judge; a page the extension does not serve is refused by the host.
#include "chromium.h"
#include "page_server.h"
#include "token_host.h"

#include "shared/base64.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/wait_until.h"
#include "testsupport/xml_signature_judge.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

#include <rapidjson/document.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::browser {
namespace {

namespace fs = boost::filesystem;
using e2e::TokenHostTest;

// The id Chromium gives the test extension: the fixed "key" of its manifest decides it.
constexpr char extensionId[] = "edadbnjciochkknablkkcmhhgieoblee";
const fs::path sources = fs::path(KORVO_SOURCE_DIR) / "tests" / "browser";

constexpr std::size_t largeSize = 30u << 20;

// A document of that size whose bytes all differ from their neighbours' in a way a lost or moved piece shows.
std::string largeDocument() {
    std::string bytes(largeSize, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

// A register of about 1.5 MB: signed enveloped, its reply is larger than one message may be.
std::string largeXml() {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Реестр xmlns=\"urn://x-artefacts/register\">\n";
    for (int i = 0; text.size() < (3u << 19); ++i) {
        text += "  <Запись Номер=\"" + std::to_string(i) + "\"><ФИО>Иванов Иван Иванович</ФИО><Сумма>" +
                std::to_string(i * 37 % 100000) + "</Сумма></Запись>\n";
    }
    return text + "</Реестр>\n";
}

const std::string statement =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ns:Заявление xmlns:ns=\"urn://x-artefacts/statement\">\n"
    "  <Заявитель><ФИО>Иванов Иван Иванович</ФИО><Сумма>1 000</Сумма></Заявитель>\n</ns:Заявление>\n";
const std::string contract = "Договор поставки № 5: signed in a browser.";

// The host's reply as the page got it.
struct Reply {
    std::string code;
    std::string error;
    std::string result;
    int pieces = 0;
};

// The text as the host's own parser reads it; a null value when it is no JSON text, which the caller's check of the
// value's type then reports.
rapidjson::Document json(const std::string& text) {
    rapidjson::Document document;
    try {
        json_dto::parse(document, text);
    } catch (const json_dto::ex_t&) {
        document.SetNull();
    }
    return document;
}

Reply replyOf(const std::string& received) {
    const rapidjson::Document document = json(received);
    Reply reply;
    if (!document.IsObject()) {
        reply.code = "not a reply: " + received.substr(0, 300);
        return reply;
    }
    const auto text = [&](const char* name) {
        const auto found = document.FindMember(name);
        return found != document.MemberEnd() && found->value.IsString() ? std::string(found->value.GetString())
                                                                        : std::string();
    };
    reply.code = text("code");
    reply.error = text("error") + " " + text("errorMessage");
    reply.result = text("result");
    const auto pieces = document.FindMember("pieces");
    reply.pieces = pieces != document.MemberEnd() && pieces->value.IsInt() ? pieces->value.GetInt() : 0;
    return reply;
}

// The values of a key in every object of a JSON array.
std::vector<std::string> column(const std::string& array, const char* key) {
    std::vector<std::string> values;
    const rapidjson::Document document = json(array);
    if (!document.IsArray()) {
        ADD_FAILURE() << "not an array: " << array.substr(0, 300);
        return values;
    }
    for (const auto& row : document.GetArray()) {
        if (row.IsObject() && row.HasMember(key) && row[key].IsString()) {
            values.push_back(row[key].GetString());
        }
    }
    return values;
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

class BrowserEndToEnd : public TokenHostTest {
protected:
    static void SetUpTestSuite() {
        e2e::CryptoHost::Options options;
        options.tokenModules = {"rutoken"};
        // This extension alone, not every extension of the browser.
        options.origins = std::string("chrome-extension://") + extensionId;
        startHost(options);
        try {
            if (!hostStarted()) {
                return;
            }
            root().reset();
            root().addToken(token(0, "Rutoken ECP", "R0000058", "Browser token"));
            const fs::path documents = host().work() / "documents";
            fs::create_directories(documents);
            testsupport::writeFile(documents / "contract.txt", contract);
            testsupport::writeFile(documents / "statement.xml", statement);
            testsupport::writeFile(documents / "large.bin", largeDocument());
            testsupport::writeFile(documents / "register.xml", largeXml());
            std::map<std::string, fs::path> files{{"/page.html", sources / "page" / "page.html"},
                                                  {"/page.js", sources / "page" / "page.js"},
                                                  {"/plain.html", sources / "page" / "plain.html"}};
            for (const auto& entry : fs::directory_iterator(documents)) {
                files["/documents/" + entry.path().filename().string()] = entry.path();
            }
            server_ = std::make_unique<PageServer>(files);
            browser_ = std::make_unique<Chromium>(sources / "extension");
            // The extension's endpoint is a setting of its own, as a user's would be.
            Chromium::Session worker = browser_->serviceWorker(extensionId);
            if (!testsupport::waitUntil(
                    [&] { return worker.evaluate("typeof globalThis.chrome?.storage") == "object"; })) {
                throw BrowserError("the extension's service worker has no storage:\n" + browser_->console());
            }
            worker.evaluate("chrome.storage.local.set({port: " + std::to_string(host().port()) +
                            "}).then(() => 'set')");
            page_ = std::make_unique<Chromium::Session>(browser_->open(server_->url("127.0.0.1", "/page.html")));
        } catch (const std::exception& e) {
            setUpError_ = e.what();
        }
    }

    static void TearDownTestSuite() {
        page_.reset();
        browser_.reset();
        server_.reset();
        TokenHostTest::TearDownTestSuite();
    }

    void SetUp() override {
        TokenHostTest::SetUp();
        ASSERT_TRUE(page_) << "the browser did not come up: " << setUpError_;
        folder_ = host().work() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
    }

    // Evaluates a script in the test page: its string value; a failure shows the host's and the browser's consoles.
    static std::string inPage(const std::string& script) {
        try {
            return page_->evaluate(script);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\nhost:\n" << host().run().dump() << "\nbrowser:\n" << browser_->console();
            return {};
        }
    }

    // The page asks the method; `data` is a JavaScript expression, evaluated in the page, that may await. The page
    // keeps the reply to its last "signature" (window.signed).
    static Reply ask(const std::string& method, const std::string& data) {
        const std::string name = json_dto::to_json(method);
        return replyOf(inPage("(async () => { const reply = await korvo.call(" + name + ", " + data + "); if (" + name +
                              " === 'signature') { window.signed = reply; } return JSON.stringify(reply); })()"));
    }

    // The first signature file of the page's last "signature" reply, as the page sends it back.
    static std::string keptSignature() { return "JSON.parse(window.signed.result)[0]"; }

    // The demonstration certificate as the page has it: from the "my" listing, its DER in base64.
    static std::string signer() {
        return "{content: JSON.parse((await korvo.call('certificates', {store: 'my'})).result).find(row => "
               "row.thumbprint === '" +
               host().demo().thumbprint + "').raw, contentEncoding: 'base64'}";
    }

    // The signature files of a good "signature" reply.
    static std::vector<std::string> signatures(const Reply& reply) {
        EXPECT_EQ(reply.code, "0") << reply.error;
        std::vector<std::string> bytes;
        const rapidjson::Document files = json(reply.result);
        if (reply.code != "0" || !files.IsArray()) {
            ADD_FAILURE() << "no signatures: " << reply.result.substr(0, 300);
            return bytes;
        }
        for (const auto& file : files.GetArray()) {
            EXPECT_TRUE(file.HasMember("content") && file["content"].IsString()) << reply.result.substr(0, 300);
            bytes.push_back(file.HasMember("content") ? base64::decode(file["content"].GetString()) : std::string());
        }
        return bytes;
    }

    // openssl cms -verify of a detached signature over the document, against the demonstration authority.
    void expectCmsVerifies(const std::string& signature, const fs::path& document) const {
        const fs::path der = folder_ / (document.filename().string() + ".p7s");
        testsupport::writeFile(der, signature);
        const testsupport::OpensslRun run = testsupport::runOpenssl(
            {"cms", "-verify", "-engine", "gost", "-inform", "DER", "-binary", "-in", der.string(), "-content",
             document.string(), "-CAfile", host().demo().authorityCertificate.string(), "-purpose", "any", "-out",
             "/dev/null"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("Verification successful"), std::string::npos) << run.output;
    }

    static fs::path document(const std::string& name) { return host().work() / "documents" / name; }
    static std::string documentRecord(const std::string& name) {
        return "await korvo.document('/documents/" + name + "', '" + name + "')";
    }

    fs::path folder_;
    static std::unique_ptr<PageServer> server_;
    static std::unique_ptr<Chromium> browser_;
    static std::unique_ptr<Chromium::Session> page_;
    static std::string setUpError_;
};

std::unique_ptr<PageServer> BrowserEndToEnd::server_;
std::unique_ptr<Chromium> BrowserEndToEnd::browser_;
std::unique_ptr<Chromium::Session> BrowserEndToEnd::page_;
std::string BrowserEndToEnd::setUpError_;

TEST_F(BrowserEndToEnd, ThePageListsProvidersTokensAndCertificates) {
    const Reply providers = ask("providers", "{}");
    ASSERT_EQ(providers.code, "0") << providers.error;
    EXPECT_TRUE(contains(column(providers.result, "name"), e2e::cryptoPro2012)) << providers.result;

    const Reply tokens = ask("tokens", "{}");
    ASSERT_EQ(tokens.code, "0") << tokens.error;
    EXPECT_EQ(column(tokens.result, "label"), std::vector<std::string>{"Browser token"}) << tokens.result;

    const Reply certificates = ask("certificates", "{store: 'my'}");
    ASSERT_EQ(certificates.code, "0") << certificates.error;
    EXPECT_TRUE(contains(column(certificates.result, "thumbprint"), host().demo().thumbprint)) << certificates.result;
    // The host admitted the extension by its own origin.
    EXPECT_TRUE(host().run().messages("ws: origin rejected").empty()) << host().run().dump();
}

TEST_F(BrowserEndToEnd, InlineDocumentsAreSignedCmsDetachedAndXadesAndVerify) {
    const Reply cms = ask("signature", "{files: [" + documentRecord("contract.txt") + "], certificate: " + signer() +
                                           ", type: 'detached'}");
    const std::vector<std::string> detached = signatures(cms);
    ASSERT_EQ(detached.size(), 1u);
    expectCmsVerifies(detached[0], document("contract.txt"));
    const Reply cmsVerdict = ask("verifySignature", "{type: 'detached', signature: " + keptSignature() +
                                                        ", content: " + documentRecord("contract.txt") + "}");
    EXPECT_EQ(cmsVerdict.code, "0") << cmsVerdict.error;
    EXPECT_EQ(cmsVerdict.result, "true");
    const Reply otherContent = ask("verifySignature", "{type: 'detached', signature: " + keptSignature() +
                                                          ", content: " + documentRecord("statement.xml") + "}");
    EXPECT_EQ(otherContent.code + " " + otherContent.result, "0 false") << otherContent.error;

    const Reply xades = ask("signature", "{files: [" + documentRecord("statement.xml") + "], certificate: " + signer() +
                                             ", type: 'xmldsig', xml: {type: 'xades'}}");
    const std::vector<std::string> signedXml = signatures(xades);
    ASSERT_EQ(signedXml.size(), 1u);
    const testsupport::XmlVerdict verdict = testsupport::judgeXmlSignatures(signedXml[0], folder_);
    EXPECT_TRUE(verdict.valid) << verdict.report;
    EXPECT_NE(signedXml[0].find("Иванов Иван Иванович"), std::string::npos);
    const Reply xmlVerdict = ask("verifySignature", "{type: 'xmldsig', signature: " + keptSignature() + "}");
    EXPECT_EQ(xmlVerdict.code, "0") << xmlVerdict.error;
    EXPECT_EQ(xmlVerdict.result, "true");
}

// The page hands the extension documents far larger than one message: the extension sends them in chunks, each
// document's content in pieces of its own, and joins the chunks of a large reply. (The host's own verification of
// signatures sent in chunks takes the same road as signing; the inline test asks it.)
TEST_F(BrowserEndToEnd, LargeDocumentsTravelInChunksAndLargeRepliesArriveWhole) {
    const Reply cms = ask(
        "signature", "{files: [" + documentRecord("large.bin") + "], certificate: " + signer() + ", type: 'detached'}");
    const std::vector<std::string> detached = signatures(cms);
    ASSERT_EQ(detached.size(), 1u);
    expectCmsVerifies(detached[0], document("large.bin"));
    // Forty pieces of a megabyte of base64, the document record's head and tail, and the request's own head and tail.
    // The request's lines are written once its reply is out.
    EXPECT_TRUE(host().run().waitMessage("chunk store: got last chunk: 44, real chunks count: 44"))
        << host().run().dump();

    const Reply xades = ask("signature", "{files: [" + documentRecord("register.xml") + "], certificate: " + signer() +
                                             ", type: 'xmldsig', xml: {type: 'xades'}}");
    EXPECT_GT(xades.pieces, 1) << "a reply of some 2 MB comes in chunks";
    const std::vector<std::string> signedXml = signatures(xades);
    ASSERT_EQ(signedXml.size(), 1u);
    const testsupport::XmlVerdict verdict = testsupport::judgeXmlSignatures(signedXml[0], folder_);
    EXPECT_TRUE(verdict.valid) << verdict.report;
    // Every record of the register came back, the last one too.
    const std::string source = testsupport::readFile(document("register.xml"));
    const std::string last = source.substr(source.rfind("  <Запись"));
    EXPECT_NE(signedXml[0].find(last.substr(0, last.find('\n'))), std::string::npos);
}

TEST_F(BrowserEndToEnd, ThePageHashesAndAsksForACertificateRequest) {
    const Reply hash = ask("hash", "{file: " + documentRecord("contract.txt") + ", algorithm: '1.2.643.7.1.1.2.2'}");
    ASSERT_EQ(hash.code, "0") << hash.error;
    const testsupport::OpensslRun digest =
        testsupport::runOpenssl({"dgst", "-engine", "gost", "-md_gost12_256", "-r", document("contract.txt").string()});
    ASSERT_EQ(digest.exitCode, 0) << digest.output;
    const std::string line = digest.output.substr(digest.output.rfind('\n', digest.output.size() - 2) + 1);
    EXPECT_EQ(json(hash.result)["hash"].GetString(), boost::to_upper_copy(line.substr(0, 64))) << hash.result;

    const Reply request =
        ask("certificateRequest", "{subject: 'CN=Браузер Тестовый;O=Korvo Test', provider: '" +
                                      std::string(e2e::cryptoPro2012) + "', keyUsage: 'digitalSignature'}");
    ASSERT_EQ(request.code, "0") << request.error;
    const rapidjson::Document response = json(request.result);
    ASSERT_TRUE(response.IsObject() && response.HasMember("request")) << request.result;
    const fs::path der = folder_ / "request.der";
    testsupport::writeFile(der, base64::decode(response["request"]["content"].GetString()));
    const testsupport::OpensslRun checked = testsupport::runOpenssl(
        {"req", "-engine", "gost", "-inform", "DER", "-in", der.string(), "-verify", "-noout", "-subject"});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_NE(checked.output.find("Korvo Test"), std::string::npos) << checked.output;
}

// A page of another origin, where the extension does not run: the host refuses its own connection, nobody answers
// what it posts, and the replies the extension gives the test page meanwhile never reach it.
TEST_F(BrowserEndToEnd, APageWithoutTheExtensionIsRefusedAndHearsNoReplies) {
    Chromium::Session plain = browser_->open(server_->url("localhost", "/plain.html"));
    EXPECT_EQ(plain.evaluate("probe.direct(" + std::to_string(host().port()) + ")"), "refused");
    const std::string origin = "http://localhost:" + std::to_string(server_->port());
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return !host().run().messages("ws: origin rejected: " + origin).empty();
    })) << host().run().dump();

    plain.evaluate("probe.ask(), 'asked'");
    // The test page's own round trip through the extension, while the plain page listens.
    const Reply providers = ask("providers", "{}");
    EXPECT_EQ(providers.code, "0") << providers.error;
    const Reply tokens = ask("tokens", "{}");
    EXPECT_EQ(tokens.code, "0") << tokens.error;
    EXPECT_EQ(plain.evaluate("JSON.stringify(probe.received.map(message => message.korvo))"), "[\"request\"]");
}

}  // namespace
}  // namespace korvo::plugin::browser
