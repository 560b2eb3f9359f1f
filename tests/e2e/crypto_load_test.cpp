// The crypto module under load: four WebSocket connections send a mix of listing, hash, sign and verify requests (CMS
// and XML, through the CryptoAPI stand-in and on the demonstration token) for a bounded time (KORVO_LOAD_SECONDS, a
// minute by default), some of them failing on purpose. Every reply must carry its own request's result or error, the
// host must stay up with flat memory, and no signature file may be left half-written. The token's PIN is typed once
// into the host's dialog (on an X server of the test's own) with "remember" ticked.
#include "token_host.h"

#include "crypto_core/format/records.h"
#include "shared/base64.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/memory.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/request_data.h"
#include "testsupport/xml_signature_judge.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

const std::string gost256 = "1.2.643.7.1.1.2.2";

using testsupport::byPath;
using testsupport::jsonText;

std::chrono::seconds loadTime() {
    const char* text = std::getenv("KORVO_LOAD_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 60;
    return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// What a connection works on: a document of its own, its digest, an XML statement, and where its signatures go.
struct Desk {
    fs::path folder;
    fs::path document;
    fs::path tokenDocument;  // signed detached on the token
    std::string bytes;
    std::string digest;  // GOST R 34.11-2012 256, upper-case hex, as openssl computes it
    fs::path statement;  // signed "gost" beside itself
    std::string statementBytes;
};

Desk makeDesk(const fs::path& work, int number) {
    Desk desk;
    desk.folder = work / ("load-" + std::to_string(number));
    fs::create_directories(desk.folder);
    desk.document = desk.folder / "contract.txt";
    desk.bytes = "Contract " + std::to_string(number) + "\n" + std::string(20000 + 977 * number, 'a' + number);
    testsupport::writeFile(desk.document, desk.bytes);
    desk.tokenDocument = desk.folder / "order.txt";
    testsupport::writeFile(desk.tokenDocument, "Order " + std::to_string(number) + "\n" + std::string(7000, 'o'));
    desk.statement = desk.folder / "statement.xml";
    desk.statementBytes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<з:Заявление xmlns:з=\"urn://x/statement\" "
        "xmlns=\"urn://x/common\"><Номер>" +
        std::to_string(number) + "</Номер><Текст xmlns=\"\">" + std::string(5000 + 31 * number, 'x') +
        "</Текст></з:Заявление>\n";
    testsupport::writeFile(desk.statement, desk.statementBytes);
    const auto run =
        testsupport::runOpenssl({"dgst", "-engine", "gost", "-md_gost12_256", "-r", desk.document.string()});
    // "-r" prints "<digest> *<file>", after the engine's own line.
    for (const std::string& line : testsupport::splitLines(run.output)) {
        const auto blank = line.find(" *");
        if (blank != std::string::npos) {
            desk.digest = boost::algorithm::to_upper_copy(line.substr(0, blank));
        }
    }
    return desk;
}

// One request of the mix: its method, its data, and the check of its reply (an empty text when the reply is right).
struct Step {
    const char* name;
    std::string method;
    std::string data;
    std::function<std::string(const format::Message&)> check;
};

std::string expectCode(const format::Message& reply, const std::string& code) {
    return reply.code == code ? std::string() : "code " + reply.code + " (" + reply.errorMessage + "), not " + code;
}

std::string expectResult(const format::Message& reply, const std::function<bool(const std::string&)>& good) {
    if (reply.code != "0") {
        return "code " + reply.code + ": " + reply.errorMessage;
    }
    return good(reply.method.result) ? std::string() : "unexpected result: " + reply.method.result.substr(0, 300);
}

class CryptoLoadTest : public TokenHostTest {
protected:
    static void SetUpTestSuite() { startOnDisplay({"rutoken"}, true); }

    // Signs once on the token, typing the PIN into the dialog with "remember" ticked: later signatures on the token
    // ask for nothing.
    static format::Message rememberTokenPin(const std::string& data) {
        const std::size_t mark = host().inputTaken("PIN dialog");
        auto reply = std::async(std::launch::async, [data] {
            auto client = host().connect();
            client->send(json_dto::to_json(CryptoHost::request("remember", "signature", data)),
                         std::chrono::seconds(60));
            return json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(120)));
        });
        typePinOnceTaken(display().waitForPinDialog(), mark, host().demoToken().pin, true);
        if (reply.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            throw std::runtime_error("no reply to the first signature on the token");
        }
        return reply.get();
    }
};

TEST_F(CryptoLoadTest, FourConnectionsOfMixedRequestsGetTheirOwnAnswers) {
    const DemoIdentity& demo = host().demo();
    // The demonstration identity's CSP asks for no container password: nobody answers a prompt here.
    const std::string certificate = R"("certificate":)" + byPath(demo.certificate.string());
    // Another signer's certificate: a named certificate accepts its own signer only.
    const fs::path otherCertificate = host().work() / "load-other.der";
    host().capi({"container.create", "type=80", "name=load-other", "keyspec=1"});
    testsupport::writeFile(otherCertificate, host().capi({"container.issue", "type=80", "name=load-other", "keyspec=1",
                                                          "self=1", "subject=CN=load-other"}));
    std::vector<Desk> desks;
    for (int i = 0; i < 4; ++i) {
        desks.push_back(makeDesk(host().work(), i));
        ASSERT_EQ(desks.back().digest.size(), 64u);
    }
    const DemoToken& token = host().demoToken();
    const std::string onToken =
        R"("certificate":)" + byPath(token.certificate.string()) + R"(,"provider":)" + jsonText(token.provider);
    const fs::path first = host().work() / "first-on-token.txt";
    testsupport::writeFile(first, "the PIN is typed for this one");
    const auto remembered =
        rememberTokenPin(R"({"files":[)" + byPath(first.string()) + "]," + onToken + R"(,"type":"detached"})");
    ASSERT_EQ(remembered.code, "0") << remembered.errorMessage;

    const auto steps = [&](const Desk& desk) {
        const std::string document = byPath(desk.document.string());
        const std::string signature = byPath(desk.document.string() + ".sig");
        const std::string inlineDocument =
            R"({"content":)" + jsonText(base64::encode(desk.bytes)) + R"(,"contentEncoding":"base64"})";
        std::string changed = desk.bytes;
        changed[0] = 'X';
        const std::string changedDocument =
            R"({"content":)" + jsonText(base64::encode(changed)) + R"(,"contentEncoding":"base64"})";
        const fs::path signedStatement = desk.folder / "statement.sgn.xml";
        const std::string tokenDocument = byPath(desk.tokenDocument.string());
        return std::vector<Step>{
            {"sign on token", "signature", R"({"files":[)" + tokenDocument + "]," + onToken + R"(,"type":"detached"})",
             [&desk](const format::Message& r) {
                 return expectResult(r, [&desk](const std::string& s) {
                     return s.find(json_dto::to_json(desk.tokenDocument.string() + ".sig")) != s.npos;
                 });
             }},
            {"verify token", "verifySignature",
             R"({"type":"detached","signature":)" + byPath(desk.tokenDocument.string() + ".sig") + R"(,"content":)" +
                 tokenDocument + R"(,"certificate":)" + byPath(token.certificate.string()) + "}",
             [](const format::Message& r) {
                 return expectResult(r, [](const std::string& s) { return s == "true"; });
             }},
            {"providers", "providers", "{}",
             [](const format::Message& r) {
                 return expectResult(r, [](const std::string& s) { return s.find(cryptoPro2012) != s.npos; });
             }},
            {"certificates", "certificates", R"({"store":"my"})",
             [&demo](const format::Message& r) {
                 return expectResult(r, [&demo](const std::string& s) {
                     return boost::algorithm::to_upper_copy(s).find(demo.thumbprint) != s.npos;
                 });
             }},
            {"hash", "hash", R"({"file":)" + inlineDocument + R"(,"algorithm":")" + gost256 + R"("})",
             [&desk](const format::Message& r) {
                 return expectResult(r, [&desk](const std::string& s) {
                     return json_dto::from_json<crypto::format::HashResponse>(s).hash == desk.digest;
                 });
             }},
            {"sign", "signature", R"({"files":[)" + document + "]," + certificate + R"(,"type":"detached"})",
             [&desk](const format::Message& r) {
                 return expectResult(r, [&desk](const std::string& s) {
                     return s.find(json_dto::to_json(desk.document.string() + ".sig")) != s.npos;
                 });
             }},
            {"verify", "verifySignature",
             R"({"type":"detached","signature":)" + signature + R"(,"content":)" + document + "}",
             [](const format::Message& r) {
                 return expectResult(r, [](const std::string& s) { return s == "true"; });
             }},
            {"verify changed", "verifySignature",
             R"({"type":"detached","signature":)" + signature + R"(,"content":)" + changedDocument + "}",
             [](const format::Message& r) {
                 return expectResult(r, [](const std::string& s) { return s == "false"; });
             }},
            {"sign missing", "signature",
             R"({"files":[)" + byPath((desk.folder / "missing.txt").string()) + "]," + certificate +
                 R"(,"type":"detached"})",
             [](const format::Message& r) { return expectCode(r, "20009"); }},
            {"hash unknown", "hash", R"({"file":)" + document + R"(,"algorithm":"sha3-256"})",
             [](const format::Message& r) { return expectCode(r, "30021"); }},
            {"sign xml", "signature",
             R"({"files":[)" + byPath(desk.statement.string()) + "]," + certificate +
                 R"(,"type":"xmldsig","xml":{"type":"gost"}})",
             [signedStatement](const format::Message& r) {
                 return expectResult(r, [&signedStatement](const std::string& s) {
                     return s.find(json_dto::to_json(signedStatement.string())) != s.npos;
                 });
             }},
            {"verify xml", "verifySignature",
             R"({"type":"xmldsig","signature":)" + byPath(signedStatement.string()) + "," + certificate + "}",
             [](const format::Message& r) {
                 return expectResult(r, [](const std::string& s) { return s == "true"; });
             }},
            {"verify other xml", "verifySignature",
             R"({"type":"xmldsig","signature":)" + byPath(signedStatement.string()) + R"(,"certificate":)" +
                 byPath(otherCertificate.string()) + "}",
             [](const format::Message& r) {
                 return expectResult(r, [](const std::string& s) { return s == "false"; });
             }},
        };
    };

    const long hostPid = host().run().pid();
    const auto deadline = Clock::now() + loadTime();
    const auto settled = Clock::now() + loadTime() / 4;
    std::atomic<long> settledKib{-1};
    std::atomic<int> answered{0};
    std::atomic<int> answeredBySettled{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    std::vector<std::thread> connections;
    for (int c = 0; c < 4; ++c) {
        connections.emplace_back([&, c] {
            const std::vector<Step> mix = steps(desks[c]);
            try {
                // The host serves four connections at once: the first is the host's own, the others new ones.
                const auto own = c == 0 ? nullptr : host().connect();
                testsupport::WsClient* const client = c == 0 ? &host().client() : own.get();
                for (unsigned i = 0; Clock::now() < deadline; ++i) {
                    const Step& step = mix[i % mix.size()];
                    const std::string id = "c" + std::to_string(c) + "-" + std::to_string(i) + "-" + step.name;
                    client->send(json_dto::to_json(CryptoHost::request(id, step.method, step.data)),
                                 std::chrono::seconds(60));
                    const auto reply =
                        json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(60)));
                    std::string problem = reply.id == id ? step.check(reply) : "the reply of " + reply.id;
                    if (!problem.empty()) {
                        const std::lock_guard<std::mutex> lock(failuresMutex);
                        failures.push_back(id + ": " + problem);
                    }
                    ++answered;
                    if (c == 0 && settledKib < 0 && Clock::now() >= settled) {
                        answeredBySettled = answered.load();
                        settledKib = testsupport::residentKib(hostPid);
                    }
                }
            } catch (const std::exception& e) {
                const std::lock_guard<std::mutex> lock(failuresMutex);
                failures.push_back("connection " + std::to_string(c) + ": " + e.what());
            }
        });
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
    const long endKib = testsupport::residentKib(hostPid);

    EXPECT_TRUE(failures.empty()) << failures.size() << " wrong replies, the first: " << failures.front() << "\n"
                                  << host().run().dump().substr(0, 20000);
    EXPECT_GT(answered.load(), 4 * 13) << "every connection went through its mix at least once";
    ASSERT_GT(settledKib.load(), 0);
    // After the first quarter the host has its caches and threads: the rest of the run adds nothing that stays. What
    // leaks grows with the requests, not with the seconds, and a busy machine answers far fewer: so a few MiB
    // for the allocator's settling plus 2 KiB a request, never more than 48 MiB. (An XML signature object that
    // stayed behind cost 60 KiB, some 5.5 KiB a request of this mix: 62-68 MiB on a quiet machine, 26 on a busy one.)
    const long later = answered.load() - answeredBySettled.load();
    const long allowedKib = std::min(48L * 1024, 8L * 1024 + 2 * later);
    const std::string figures = "resident " + std::to_string(settledKib.load()) + " KiB after a quarter, " +
                                std::to_string(endKib) + " KiB at the end, " + std::to_string(later) +
                                " requests between, " + std::to_string(allowedKib) + " KiB allowed";
    std::cout << figures << std::endl;
    EXPECT_LT(endKib - settledKib.load(), allowedKib) << figures;

    // Only the documents and their complete signatures are left: each verifies with openssl.
    for (const Desk& desk : desks) {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(desk.folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"contract.txt", "contract.txt.sig", "order.txt", "order.txt.sig",
                                                   "statement.sgn.xml", "statement.xml"}));
        const auto verdict =
            testsupport::judgeXmlSignatures(testsupport::readFile(desk.folder / "statement.sgn.xml"), host().work());
        EXPECT_TRUE(verdict.valid) << verdict.report;
        const auto run =
            testsupport::runOpenssl({"cms", "-verify", "-inform", "DER", "-binary", "-in",
                                     desk.document.string() + ".sig", "-content", desk.document.string(), "-CAfile",
                                     demo.authorityCertificate.string(), "-purpose", "any", "-out", "/dev/null"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const auto onTokenRun = testsupport::runOpenssl(
            {"cms", "-verify", "-inform", "DER", "-binary", "-in", desk.tokenDocument.string() + ".sig", "-content",
             desk.tokenDocument.string(), "-CAfile", demo.authorityCertificate.string(), "-purpose", "any", "-out",
             "/dev/null"});
        EXPECT_EQ(onTokenRun.exitCode, 0) << onTokenRun.output;
    }
}

}  // namespace
}  // namespace korvo::plugin::e2e
