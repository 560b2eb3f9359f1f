// XML from hostile pages over a real WebSocket client: XPaths and documents beyond the bounds are refused with their
// codes in moments and the sanitizer build of the host stays up and silent; documents at the bounds are signed,
// verified and normalised within seconds; documents of more than 100 MB named by path are refused before they are
// read; a plain attribute named like a namespace declaration is covered by a "detached" (SMEV) signature; a DOCTYPE
// that libxml2 reads otherwise is refused; a request gets one answer whichever road reads its document; and XPaths
// whose evaluation had held a thread for hours are answered within seconds, four at once beside another client.
#include "crypto_host.h"
#include "xml_tool.h"

#include "shared/base64.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/xml_signature_judge.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Named: the suites of one executable are compiled together.
namespace korvo::plugin::e2e::xml_bounds {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::repeat;

constexpr char smev[] = "urn://smev-gov-ru/xmldsig/transform";

FileInfo inlineDocument(const std::string& bytes) {
    FileInfo record;
    record.content = base64::encode(bytes);
    record.contentEncoding = "base64";
    return record;
}

FileInfo byPath(const fs::path& path) {
    FileInfo record;
    record.path = path.string();
    return record;
}

// The bytes with the first `from` replaced by `to`.
std::string changed(std::string bytes, const std::string& from, const std::string& to) {
    const auto at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
}

// A statement whose signed element carries plain attributes named like namespace declarations.
std::string statement(const std::string& attributes) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ns:Заявление xmlns:ns=\"urn://x-artefacts/statement\">"
           "<ns:Заявитель Id=\"applicant\" вид=\"1\"" +
           attributes + "><ns:ФИО>Иванов Иван Иванович</ns:ФИО></ns:Заявитель><ns:Подписи/></ns:Заявление>";
}

class XmlBoundsEndToEnd : public CryptoHostTest {
protected:
    // The reply's result, or its code; the time it took in `seconds`.
    static std::string answer(const std::string& method, const std::string& data, double& seconds) {
        const auto start = Clock::now();
        const format::Message reply = host().call(method, data);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return reply.code == "0" || reply.code.empty() ? reply.method.result : reply.code;
    }

    static std::string answer(const std::string& method, const std::string& data) {
        double seconds = 0;
        return answer(method, data, seconds);
    }

    static std::string normalizing(const FileInfo& document) {
        return R"({"file":)" + json_dto::to_json(document) + R"(,"algorithm":")" + smev + "\"}";
    }

    static std::string verifying(const FileInfo& signature) {
        return R"({"type":"xmldsig","signature":)" + json_dto::to_json(signature) + "}";
    }

    // A "detached" (SMEV) signature of the element with Id "applicant", put into the last element named Подписи,
    // with the extra keys of `xml`.
    static std::string signing(const FileInfo& document, const std::string& xml = {}) {
        return R"({"files":[)" + json_dto::to_json(document) + R"(],"certificate":{"path":)" +
               json_dto::to_json(host().demo().certificate.string()) +
               R"(},"type":"xmldsig","xml":{"type":"detached","referenceURI":"applicant",)"
               R"("signToElementXPath":"//*[local-name()='Подписи']")" +
               xml + "}}";
    }

    // The signed document of a good "signature" reply of an inline document; empty after a failure.
    static std::string signedDocument(const std::string& data) {
        const format::Message reply = host().call("signature", data);
        EXPECT_EQ(reply.code, "0") << reply.errorMessage;
        const auto files = json_dto::from_json<std::vector<FileInfo>>(reply.method.result);
        return reply.code == "0" && files.size() == 1 ? base64::decode(files[0].content) : std::string();
    }

    static std::string verify(const std::string& bytes) {
        return answer("verifySignature", verifying(inlineDocument(bytes)));
    }

    // Four clients send the same "signature" request at once; once three are in flight (with the suite's own
    // connection every connection thread of the host is busy) a bystander asks for a normalised form.
    struct Crowd {
        std::vector<std::string> codes;  // each client's reply code, or what failed
        std::vector<double> seconds;     // how long each client waited
        std::string served;              // the bystander's result, or what failed
        double waited = 0;               // how long the bystander waited
    };
    static Crowd crowd(const std::string& name, const std::string& data, std::chrono::seconds patience) {
        Crowd crowd{std::vector<std::string>(4), std::vector<double>(4), {}, 0};
        std::mutex mutex;
        std::condition_variable changed;
        int sent = 0;
        std::vector<std::thread> clients;
        for (std::size_t c = 0; c < crowd.codes.size(); ++c) {
            clients.emplace_back([&, c] {
                const auto start = Clock::now();
                try {
                    const auto client = host().connect();
                    client->send(
                        json_dto::to_json(CryptoHost::request(name + "-" + std::to_string(c), "signature", data)));
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        ++sent;
                    }
                    changed.notify_all();
                    crowd.codes[c] = json_dto::from_json<format::Message>(client->receiveText(patience)).code;
                    client->close();
                } catch (const std::exception& e) {
                    crowd.codes[c] = e.what();
                }
                crowd.seconds[c] = std::chrono::duration<double>(Clock::now() - start).count();
            });
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return sent >= 3; });
        }
        const auto start = Clock::now();
        try {
            const auto client = host().connect();
            client->send(json_dto::to_json(
                CryptoHost::request("bystander", "normalize", normalizing(inlineDocument("<a xmlns=\"urn:a\"/>")))));
            crowd.served =
                json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(60))).method.result;
            client->close();
        } catch (const std::exception& e) {
            crowd.served = e.what();
        }
        crowd.waited = std::chrono::duration<double>(Clock::now() - start).count();
        for (std::thread& client : clients) {
            client.join();
        }
        return crowd;
    }

    fs::path folder() const {
        const fs::path path = host().work() / "xml-bounds";
        fs::create_directories(path);
        return path;
    }
};

// Each crashed the host (a SIGSEGV in Xalan's parser on the connection's thread) or held a thread for minutes.
TEST_F(XmlBoundsEndToEnd, HostileRequestsAreRefusedInMomentsAndTheHostStaysUp) {
    const std::string parentheses = repeat("(", 200000) + "/*" + repeat(")", 200000);
    const std::string nots = "/*[" + repeat("not(", 100000) + "true()" + repeat(")", 100000) + "]";
    const auto document = inlineDocument(statement({}));
    const std::string deep = "<a xmlns=\"urn:a\">" + repeat("<a>", 99999) + repeat("</a>", 100000);
    std::string declarations = "<a xmlns=\"urn:a\"";
    std::string attributes = "<a xmlns=\"urn:a\"";
    for (int i = 0; i < 40000; ++i) {
        declarations += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        attributes += " a" + std::to_string(i) + "=\"\"";
    }
    declarations += "/>";
    attributes += "/>";
    struct Row {
        const char* name;
        const char* method;
        std::string data;
        const char* code;
    };
    // Signing answers every failure of the XML layer as 30036 with that failure's text.
    const Row rows[] = {
        {"200,000 nested parentheses to sign", "signature",
         signing(document, R"(,"elementToSignXPath":")" + parentheses + "\""), "30036"},
        {"100,000 nested not() to sign into", "signature",
         R"({"files":[)" + json_dto::to_json(document) + R"(],"certificate":{"path":)" +
             json_dto::to_json(host().demo().certificate.string()) +
             R"(},"type":"xmldsig","xml":{"type":"detached","referenceURI":"applicant","signToElementXPath":")" + nots +
             "\"}}",
         "30036"},
        {"100,000 nested elements to normalise", "normalize", normalizing(inlineDocument(deep)), "31006"},
        {"40,000 declarations on one element to verify", "verifySignature", verifying(inlineDocument(declarations)),
         "31006"},
        {"40,000 attributes on one element to normalise", "normalize", normalizing(inlineDocument(attributes)),
         "31006"},
        {"an element name of 1,025 characters to normalise", "normalize",
         normalizing(inlineDocument("<a xmlns=\"urn:a\"><" + std::string(1025, 'e') + "/></a>")), "31006"},
        {"an attribute name of 1,025 characters to verify", "verifySignature",
         verifying(inlineDocument("<a xmlns=\"urn:a\" " + std::string(1025, 'n') + "=\"1\"/>")), "31006"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double seconds = 0;
        EXPECT_EQ(answer(row.method, row.data, seconds), row.code);
        EXPECT_LT(seconds, 10.0);
    }
    // Within the bounds the connection's thread evaluates long flat chains and 63 levels alike.
    for (const std::string& xpath : {"//*[@Id='applicant'][" + repeat("1=1 and ", 500) + "1=1]",
                                     "//*[@Id='applicant'][" + repeat("(", 62) + "1=1" + repeat(")", 62) + "]"}) {
        EXPECT_FALSE(signedDocument(signing(document, R"(,"elementToSignXPath":")" + xpath + "\"")).empty());
    }
    EXPECT_EQ(answer("normalize", normalizing(inlineDocument("<a xmlns=\"urn:a\"/>"))),
              R"(<ns1:a xmlns:ns1="urn:a"></ns1:a>)");
    EXPECT_TRUE(host().sanitizerReports().empty()) << host().sanitizerText();
}

// At the bounds: 1,010 namespaces in scope at the deepest elements (500 long ones declared at the root, used by
// attributes of the signed element, and one more on each level of twenty chains 509 deep), 511 levels in all.
// Signing, verifying and normalising each take seconds.
TEST_F(XmlBoundsEndToEnd, DocumentsAtTheBoundsAreSignedVerifiedAndNormalisedWithinSeconds) {
    std::string root = "<ns:Заявление xmlns:ns=\"urn://x-artefacts/statement\"";
    std::string used;
    for (int i = 0; i < 500; ++i) {
        root += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::string(900, 'n') + std::to_string(i) + "\"";
        used += " p" + std::to_string(i) + ":a=\"" + std::to_string(i) + "\"";
    }
    std::string chain;
    for (int level = 0; level < 509; ++level) {
        chain += "<a xmlns=\"urn:level:" + std::to_string(level) + "\">";
    }
    chain += "текст" + repeat("</a>", 509);
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root +
                                 "><ns:Заявитель Id=\"applicant\"" + used + ">" + repeat(chain, 20) +
                                 "</ns:Заявитель><ns:Подписи/></ns:Заявление>";
    double seconds = 0;
    const auto start = Clock::now();
    const std::string signedBytes = signedDocument(signing(inlineDocument(document)));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 30.0) << "to sign";
    ASSERT_FALSE(signedBytes.empty());
    EXPECT_EQ(answer("verifySignature", verifying(inlineDocument(signedBytes)), seconds), "true");
    EXPECT_LT(seconds, 30.0) << "to verify";
    const std::string canonical = answer("normalize", normalizing(inlineDocument(document)), seconds);
    EXPECT_LT(seconds, 30.0) << "to normalise";
    // Each namespace declared where first needed: the statement's, the 500 of the attributes, one per chain level.
    std::size_t declared = 0;
    for (auto at = canonical.find(" xmlns:ns"); at != std::string::npos; at = canonical.find(" xmlns:ns", at + 1)) {
        ++declared;
    }
    EXPECT_EQ(declared, 1u + 500u + 20u * 509u);
}

// Read whole before they are parsed, so measured on disk first as signing measures its documents: one byte more
// than 100 MB is refused at once, without being read.
TEST_F(XmlBoundsEndToEnd, DocumentsOfMoreThan100MegabytesByPathAreRefusedBeforeTheyAreRead) {
    const fs::path large = folder() / "large.xml";
    testsupport::writeFile(large, "<a xmlns=\"urn:a\">");
    fs::resize_file(large, 104857600 + 1);
    const fs::path small = folder() / "small.xml";
    testsupport::writeFile(small, statement({}));
    struct Row {
        const char* name;
        std::string method;
        std::string data;
    };
    const Row rows[] = {
        {"verifySignature", "verifySignature", verifying(byPath(large))},
        {"normalize", "normalize", normalizing(byPath(large))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double seconds = 0;
        EXPECT_EQ(answer(row.method, row.data, seconds), "20021");
        EXPECT_LT(seconds, 5.0);
    }
    EXPECT_EQ(answer("verifySignature", verifying(byPath(small))), "false");
    EXPECT_EQ(answer("normalize", normalizing(byPath(small))).rfind("<ns1:Заявление", 0), 0u);
}

// A plain attribute whose name merely starts with "xmlns" is content: "normalize" writes it, the signed document keeps
// it, a "detached" (SMEV) and a "gost" signature cover it (the independent judge agrees on the "gost" one), and
// changing or adding one on the signed element makes the signature verify false.
TEST_F(XmlBoundsEndToEnd, PlainAttributesNamedLikeDeclarationsAreSignedContent) {
    const std::string source = statement(" xmlnsСумма=\"100\"");
    EXPECT_NE(answer("normalize", normalizing(inlineDocument(source))).find(" xmlnsСумма=\"100\""), std::string::npos);
    const std::string gost = R"({"files":[)" + json_dto::to_json(inlineDocument(source)) +
                             R"(],"certificate":{"path":)" + json_dto::to_json(host().demo().certificate.string()) +
                             R"(},"type":"xmldsig","xml":{"type":"gost"}})";
    for (const auto& [kind, request] :
         {std::pair<std::string, std::string>{"detached", signing(inlineDocument(source))},
          std::pair<std::string, std::string>{"gost", gost}}) {
        SCOPED_TRACE(kind);
        const std::string signedBytes = signedDocument(request);
        ASSERT_FALSE(signedBytes.empty());
        EXPECT_NE(signedBytes.find(" xmlnsСумма=\"100\""), std::string::npos) << "the signed document keeps it";
        EXPECT_EQ(verify(signedBytes), "true");
        if (kind == "gost") {
            const auto verdict = testsupport::judgeXmlSignatures(signedBytes, folder());
            EXPECT_TRUE(verdict.valid) << verdict.report;
        }
        const auto changed = [&](const std::string& from, const std::string& to) {
            std::string bytes = signedBytes;
            const auto at = bytes.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
        };
        EXPECT_EQ(verify(changed(" xmlnsСумма=\"100\"", " xmlnsСумма=\"900\"")), "false");
        EXPECT_EQ(verify(changed(" вид=\"1\"", " вид=\"1\" xmlnsНДС=\"0\"")), "false");
        EXPECT_EQ(verify(changed(" вид=\"1\"", " вид=\"2\"")), "false");
    }
}

// libxml2's reading of the document, as the browsers' and xmlsec1's: the text of the element with Id "applicant",
// "|" and the attribute Extra that a DTD may give it.
std::string libxml2sReading(const std::string& bytes) {
    const auto judged = xml_test::runXmllintOn(
        bytes, {"--nonet", "--dtdattr", "--xpath", "concat(//*[@Id='applicant'], '|', //*[@Id='applicant']/@Extra)"});
    EXPECT_EQ(judged.exitCode, 0) << judged.errors;
    return judged.output.substr(0, judged.output.find('\n'));
}

// Xerces' scanner skips a DOCTYPE's internal subset up to the first "]" and the next ">", wherever they stand, and
// ends a DOCTYPE at its first ">": around these DOCTYPEs the host read the signed document, and "verifySignature" said
// true of its "detached" signature, where libxml2, the browsers and xmlsec1 read another statement, or the signed one
// with an attribute more. Refused with 31006 now; a DOCTYPE of a name or an external identifier, and brackets in the
// document, still verify.
TEST_F(XmlBoundsEndToEnd, ADoctypeThatOtherReadersReadOtherwiseIsRefused) {
    const std::string signedBytes = signedDocument(signing(inlineDocument(statement({}))));
    ASSERT_FALSE(signedBytes.empty());
    ASSERT_EQ(verify(signedBytes), "true");
    const std::string signedOne = signedBytes.substr(signedBytes.find("?>") + 2);
    ASSERT_EQ(signedOne.find('\''), std::string::npos);
    ASSERT_EQ(libxml2sReading(signedOne), "Иванов Иван Иванович|");
    std::string other = changed(statement({}), "Иванов Иван Иванович", "Петров Пётр Петрович");
    other = other.substr(other.find("?>") + 2);
    struct Row {
        const char* name;
        std::string bytes;
        const char* libxml2;
    };
    const Row rows[] = {
        {"a comment in the internal subset", "<!DOCTYPE R [<!--]>" + signedOne + "<?p -->]>" + other + "<?q ?>",
         "Петров Пётр Петрович|"},
        {"\"]>\" in an entity value", "<!DOCTYPE R [<!ENTITY e ']>" + signedOne + "<?p '>]>" + other + "<?q ?>",
         "Петров Пётр Петрович|"},
        {"\"[\" in a SYSTEM literal",
         "<!DOCTYPE R SYSTEM \"[\"><?p ]>" + signedOne + "<!--?>" + other + "<?q --><?r ?>", "Петров Пётр Петрович|"},
        {"\">\" in a SYSTEM literal", "<!DOCTYPE R SYSTEM 'x>" + signedOne + "<!--'>" + other + "<?q --><?r ?>",
         "Петров Пётр Петрович|"},
        {"an attribute default", "<!DOCTYPE R [<!ATTLIST ns:Заявитель Extra CDATA 'added'>]>" + signedOne,
         "Иванов Иван Иванович|added"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(libxml2sReading(row.bytes), row.libxml2);
        EXPECT_EQ(verify(row.bytes), "31006");
    }
    // Every other request that reads XML refuses it too; signing answers the XML layer's refusal as 30036.
    const FileInfo hostile = inlineDocument(rows[0].bytes);
    EXPECT_EQ(answer("normalize", normalizing(hostile)), "31006");
    EXPECT_EQ(answer("signature", signing(hostile)), "30036");
    EXPECT_EQ(answer("signature", R"({"files":[)" + json_dto::to_json(hostile) + R"(],"certificate":{"path":)" +
                                      json_dto::to_json(host().demo().certificate.string()) +
                                      R"(},"type":"xmldsig","xml":{"type":"gost"}})"),
              "30036");
    for (const std::string doctype :
         {"<!DOCTYPE ns:Заявление>", "<!DOCTYPE ns:Заявление SYSTEM 'statement.dtd'>",
          "<!DOCTYPE ns:Заявление PUBLIC '-//K//DTD S//EN' \"http://127.0.0.1:1/s.dtd\">"}) {
        SCOPED_TRACE(doctype);
        EXPECT_EQ(libxml2sReading(doctype + signedOne), "Иванов Иван Иванович|");
        EXPECT_EQ(verify(doctype + signedOne), "true");
    }
    const std::string bracketed =
        signedDocument(signing(inlineDocument(changed(statement(" номер=\"[1]\""), "<ns:ФИО>", "<ns:ФИО>[x] "))));
    ASSERT_FALSE(bracketed.empty());
    EXPECT_EQ(verify(bracketed), "true");
}

// The parser skips a DOCTYPE's name and literals unread, and reads on in UTF-8 after a UTF-8 byte order mark where the
// declaration names UTF-16: around such prologs "verifySignature" said true of a signed statement that libxml2 (as
// xmllint --noout) refuses as not well-formed. Refused with 31006 now.
TEST_F(XmlBoundsEndToEnd, APrologLibxml2RefusesIsRefused) {
    const std::string signedBytes = signedDocument(signing(inlineDocument(statement({}))));
    ASSERT_FALSE(signedBytes.empty());
    const std::string signedOne = signedBytes.substr(signedBytes.find("?>") + 2);
    ASSERT_EQ(verify(signedBytes), "true");
    for (const std::string prolog : {"<!DOCTYPE %pe;>", "<!DOCTYPE ns:Заявление%pe;>", "<!DOCTYPE 1a>",
                                     "<!DOCTYPE ns:Заявление PUBLIC '{}' 'statement.dtd'>",
                                     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?>"}) {
        SCOPED_TRACE(prolog);
        const auto judged = xml_test::runXmllintOn(prolog + signedOne, {"--nonet", "--noout"});
        EXPECT_NE(judged.exitCode, 0);
        EXPECT_EQ(verify(prolog + signedOne), "31006");
    }
}

// A request gets one answer whichever road reads its document: the stream, or the parsed document that a receiver
// the stream cannot follow ("/*[1]") forces. Signing answers a refusal of the XML layer (31009, 31006) as 30036 with
// that layer's text. The stream signed by an XPath of 4,100 characters that the parsed document (and the dialog's
// preview) refused.
TEST_F(XmlBoundsEndToEnd, TheStreamAndTheParsedDocumentAnswerAlike) {
    const std::string longId(4100, 'A');
    const auto request = [&](const std::string& document, const std::string& xml) {
        return R"({"files":[)" + json_dto::to_json(inlineDocument(document)) + R"(],"certificate":{"path":)" +
               json_dto::to_json(host().demo().certificate.string()) +
               R"(},"type":"xmldsig","xml":{"type":"detached",)" + xml + "}}";
    };
    struct Row {
        const char* name;
        std::string document;
        std::string xml;
        const char* text;
    };
    const Row rows[] = {
        {"an XPath longer than 4,096 characters", changed(statement({}), "Id=\"applicant\"", "Id=\"" + longId + "\""),
         R"("elementToSignXPath":"//*[@Id=')" + longId + "']\"", "Ошибка выполнения запроса XPath"},
        {"a DOCTYPE with an internal subset",
         changed(statement({}), "\n<ns:Заявление", "\n<!DOCTYPE R [<!--]>\n<ns:Заявление"),
         R"("referenceURI":"applicant")", "Ошибка при разборе DOM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const format::Message streamed = host().call("signature", request(row.document, row.xml));
        const format::Message parsed =
            host().call("signature", request(row.document, row.xml + R"(,"signToElementXPath":"/*[1]")"));
        EXPECT_EQ(streamed.code, "30036");
        EXPECT_NE(streamed.errorMessage.find(row.text), std::string::npos) << streamed.errorMessage;
        EXPECT_EQ(parsed.code, streamed.code);
        EXPECT_EQ(parsed.errorMessage, streamed.errorMessage);
    }
}

// The statement with `more` after the applicant, before its Подписи.
std::string statementWith(const std::string& more) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ns:Заявление xmlns:ns=\"urn://x-artefacts/statement\">"
           "<ns:Заявитель Id=\"applicant\"><ns:ФИО>Иванов Иван Иванович</ns:ФИО></ns:Заявитель>" +
           more + "<ns:Подписи/></ns:Заявление>";
}

// XPaths whose evaluation had held the connection's thread for hours, within every bound: paths from the root nested
// in predicates (about a hundred times longer a level; four levels, 22 characters, on 4 KB of 100 elements took a
// minute and more), and "//*", which selects more than one element, so the parsed road takes it (cubic in the elements:
// 2,000 took 107 s, a 400-deep document of 170 KB did not end in 240 s). Each is answered within seconds: the nested
// paths select nothing (30028, 30027), "//*" the document element. Four of the nested ones at once, each
// on a connection of its own, while another client comes when every thread of the host is busy: all are answered and
// the other client is served within seconds, where the four had held every thread after their clients left.
TEST_F(XmlBoundsEndToEnd, CostlyXPathsAreAnsweredWithinSecondsAndFourAtOnceLeaveTheHostServing) {
    const std::string nested = "//*[//*[//*[//*[0]]]]";
    const std::string hundred = statementWith(repeat("<ns:Сведения>сведения</ns:Сведения>", 97));
    const std::string thousands = statementWith(repeat("<a/>", 1996));
    const std::string deep = statementWith(repeat("<a>" + repeat("<b/>", 100), 400) + repeat("</a>", 400));
    const auto request = [](const std::string& document, const std::string& xml) {
        return R"({"files":[)" + json_dto::to_json(inlineDocument(document)) + R"(],"certificate":{"path":)" +
               json_dto::to_json(host().demo().certificate.string()) +
               R"(},"type":"xmldsig","xml":{"type":"detached",)" + xml + "}}";
    };
    struct Row {
        const char* name;
        std::string data;
        const char* code;
    };
    const Row rows[] = {
        {"nested paths to sign", request(hundred, R"("elementToSignXPath":")" + nested + "\""), "30028"},
        {"nested paths to sign into",
         request(hundred, R"("referenceURI":"applicant","signToElementXPath":")" + nested + "\""), "30027"},
        {"//* to sign into, 2,000 elements",
         request(thousands, R"("referenceURI":"applicant","signToElementXPath":"//*")"), "0"},
        {"//* to sign into, 400 deep", request(deep, R"("referenceURI":"applicant","signToElementXPath":"//*")"), "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = Clock::now();
        const format::Message reply = host().call("signature", row.data);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
        EXPECT_EQ(reply.code, row.code) << reply.errorMessage;
        if (reply.code == "0") {
            const auto files = json_dto::from_json<std::vector<FileInfo>>(reply.method.result);
            ASSERT_EQ(files.size(), 1u);
            const std::string signedBytes = base64::decode(files[0].content);
            // Signed into the document element, the first element "//*" selects.
            EXPECT_NE(signedBytes.find("</ds:Signature></ns:Заявление>"), std::string::npos);
            EXPECT_EQ(verify(signedBytes), "true");
        }
    }

    const std::string hostile =
        request(hundred, R"("referenceURI":"applicant","signToElementXPath":")" + nested + "\"");
    const Crowd answers = crowd("nested", hostile, std::chrono::seconds(60));
    for (std::size_t c = 0; c < answers.codes.size(); ++c) {
        EXPECT_EQ(answers.codes[c], "30027") << "connection " << c;
        EXPECT_LT(answers.seconds[c], 20.0) << "connection " << c;
    }
    EXPECT_EQ(answers.served, R"(<ns1:a xmlns:ns1="urn:a"></ns1:a>)");
    EXPECT_LT(answers.waited, 20.0);
    EXPECT_TRUE(host().sanitizerReports().empty()) << host().sanitizerText();
}

// A process's processor time so far (every thread of it), in seconds.
double processorSeconds(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After the command name in parentheses: state, then 11 fields before utime and stime (fields 14 and 15).
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) {
        fields >> field;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An XPath that XPath 1.0 answers (no form refused) whose work grows with the square of the document: each element
// against every one before it. Over a hundred elements it is answered; over 10,000 its evaluation spends the whole
// work budget of the document and ends with 31009 (30036 from signing). Four of them at once, each on a connection of
// its own, while another client comes when every thread of the host is busy: each ends within about what parsing its
// document costs, on the host's processor time (measured against a request that parses and signs the same document),
// and the other client is served within seconds.
TEST_F(XmlBoundsEndToEnd, FourAcceptedXPathsAtTheBudgetsEdgeLeaveTheHostServing) {
    const std::string document = statementWith(repeat("<ns:Сведения Id=\"s\">сведения</ns:Сведения>", 10000));
    const auto request = [&](const std::string& bytes, const std::string& receiver) {
        return R"({"files":[)" + json_dto::to_json(inlineDocument(bytes)) + R"(],"certificate":{"path":)" +
               json_dto::to_json(host().demo().certificate.string()) +
               R"(},"type":"xmldsig","xml":{"type":"detached","referenceURI":"applicant","signToElementXPath":")" +
               receiver + "\"}}";
    };
    // Over a hundred elements the same walk fits the budget: the receiver is found and signed into.
    const std::string hundred = statementWith(repeat("<ns:Сведения>сведения</ns:Сведения>", 97));
    EXPECT_NE(signedDocument(request(hundred, "//*[not(preceding::*[@Id = 'nothing'])][local-name() = 'Подписи']"))
                  .find("<ns:Подписи><ds:Signature"),
              std::string::npos);
    // Parsing and signing the large document, with a receiver the stream does not follow: the parsed road.
    double before = processorSeconds(host().run().pid());
    EXPECT_FALSE(signedDocument(request(document, "/*[1]")).empty());
    const double signing = processorSeconds(host().run().pid()) - before;
    const std::string costly = request(document, "//*[preceding::*[@Id = 'nothing']]");
    {
        const format::Message reply = host().call("signature", costly);
        EXPECT_EQ(reply.code, "30036");
        EXPECT_NE(reply.errorMessage.find("Ошибка выполнения запроса XPath"), std::string::npos) << reply.errorMessage;
    }

    before = processorSeconds(host().run().pid());
    const Crowd answers = crowd("costly", costly, std::chrono::seconds(120));
    const double four = processorSeconds(host().run().pid()) - before;
    for (std::size_t c = 0; c < answers.codes.size(); ++c) {
        EXPECT_EQ(answers.codes[c], "30036") << "connection " << c;
    }
    EXPECT_EQ(answers.served, R"(<ns1:a xmlns:ns1="urn:a"></ns1:a>)");
    EXPECT_LT(answers.waited, 20.0);
    // Each at most about the parsing its signing includes (three times the whole signing leaves room for a busy
    // machine); the quadratic walk would take the host's processor for minutes.
    EXPECT_LT(four, 4 * 3 * signing + 1.0) << "signing took " << signing << " s";
    EXPECT_TRUE(host().sanitizerReports().empty()) << host().sanitizerText();
}

// The namespace axis read the name and namespace of every attribute of every ancestor again for each element, and
// the budget counted one unit for each: on a root of 500 attributes of 1,000-character names over 1,800 elements
// (0.5 MB), "//e[namespace::zz]" read some 2,000 million characters within its budget, seconds of a connection's
// thread, and four at once kept the host from answering another client. Each element's namespaces are now made once
// from its parent's: the four end at about the cost of parsing, not found (30028), and the other client is answered
// within 2 s.
TEST_F(XmlBoundsEndToEnd, FourNamespaceAxesBelowLongNamesLeaveTheHostServing) {
    std::string root = "<r xmlns:p=\"urn:" + std::string(996, 'u') + "\"";
    for (int i = 0; i < 100; ++i) {
        const std::string number = std::to_string(i);
        root += " p:" + std::string(1000 - number.size(), 'a') + number + "=\"1\"";
    }
    const std::string document = root + ">" + repeat("<e/>", 7000) + "</r>";
    const std::string data =
        R"({"files":[)" + json_dto::to_json(inlineDocument(document)) + R"(],"certificate":{"path":)" +
        json_dto::to_json(host().demo().certificate.string()) +
        R"(},"type":"xmldsig","xml":{"type":"detached","elementToSignXPath":"//e[namespace::zz]"}})";
    const Crowd answers = crowd("namespaces", data, std::chrono::seconds(120));
    for (std::size_t c = 0; c < answers.codes.size(); ++c) {
        EXPECT_EQ(answers.codes[c], "30028") << "connection " << c;
    }
    EXPECT_EQ(answers.served, R"(<ns1:a xmlns:ns1="urn:a"></ns1:a>)");
    EXPECT_LT(answers.waited, 2.0);
    EXPECT_TRUE(host().sanitizerReports().empty()) << host().sanitizerText();
}

}  // namespace
}  // namespace korvo::plugin::e2e::xml_bounds
