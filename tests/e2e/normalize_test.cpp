// "normalize" over a real WebSocket client: the SMEV canonical form of documents in UTF-8 and Windows-1251, inline
// and by path, and the coded errors of requests that cannot be answered.
#include "crypto_host.h"

#include "crypto_core/format/request_forms.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <string>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using testsupport::writeFile;

constexpr char smev[] = "urn://smev-gov-ru/xmldsig/transform";

// A request of a page: a client with its namespaces, a comment, white space and a repeated record, so that the
// canonical form runs well past one 1024-byte piece.
std::string document(const std::string& encoding) {
    std::string text = "<?xml version=\"1.0\" encoding=\"" + encoding +
                       "\"?>\n<!-- заявка -->\n<з:Заявка xmlns:з=\"urn://x-artefacts/заявка\" "
                       "xmlns:лишний=\"urn:unused\" xmlns=\"urn:common\" вид=\"первичная\">\n";
    for (int i = 0; i < 20; ++i) {
        text += "  <Заявитель номер=\"" + std::to_string(i) +
                "\" з:роль=\"клиент\">\n    <ФИО>Иванов Иван Иванович</ФИО>\n    <Сумма>1 000 &amp; 00</Сумма>\n"
                "  </Заявитель>\n";
    }
    return text + "</з:Заявка>\n";
}

std::string canonical() {
    std::string text = R"(<ns1:Заявка xmlns:ns1="urn://x-artefacts/заявка" вид="первичная">)";
    for (int i = 0; i < 20; ++i) {
        const std::string prefix = "ns" + std::to_string(i + 2);
        text += "<" + prefix + ":Заявитель xmlns:" + prefix + "=\"urn:common\" ns1:роль=\"клиент\" номер=\"" +
                std::to_string(i) + "\"><" + prefix + ":ФИО>Иванов Иван Иванович</" + prefix + ":ФИО><" + prefix +
                ":Сумма>1 000 &amp; 00</" + prefix + ":Сумма></" + prefix + ":Заявитель>";
    }
    return text + "</ns1:Заявка>";
}

std::string request(const FileInfo& file, const std::string& algorithm) {
    crypto::format::NormalizeRequest record;
    record.file = file;
    record.algorithm = algorithm;
    return json_dto::to_json(record);
}

FileInfo inlineText(const std::string& text) {
    FileInfo file;
    file.content = text;
    return file;
}

FileInfo inlineBase64(const std::string& bytes) {
    FileInfo file;
    file.content = base64::encode(bytes);
    file.contentEncoding = "base64";
    return file;
}

FileInfo byPath(const fs::path& path) {
    FileInfo file;
    file.path = path.string();
    return file;
}

class NormalizeTest : public CryptoHostTest {
protected:
    // The reply's result, or its code and error text.
    static std::string normalize(const FileInfo& file, const std::string& algorithm = smev) {
        const format::Message reply = host().call("normalize", request(file, algorithm));
        return reply.code == "0" || reply.code.empty() ? reply.method.result : reply.code + " " + reply.error;
    }

    fs::path folder() const {
        const fs::path path = host().work() / "normalize";
        fs::create_directories(path);
        return path;
    }
};

TEST_F(NormalizeTest, AnswersTheSmevFormOfUtf8AndWindows1251DocumentsInlineAndByPath) {
    const std::string utf8 = document("UTF-8");
    const std::string cp1251 = converter::utf8_to_cp1251(document("windows-1251"));
    ASSERT_NE(cp1251.find("\xC7\xE0\xFF\xE2\xEA\xE0"), std::string::npos);  // "Заявка" in Windows-1251
    writeFile(folder() / "utf8.xml", utf8);
    writeFile(folder() / "cp1251.xml", cp1251);
    const std::string expected = canonical();
    ASSERT_GT(expected.size(), 3000u);

    EXPECT_EQ(normalize(inlineText(utf8)), expected);
    EXPECT_EQ(normalize(inlineBase64(utf8)), expected);
    EXPECT_EQ(normalize(inlineBase64(cp1251)), expected);
    EXPECT_EQ(normalize(byPath(folder() / "utf8.xml")), expected);
    EXPECT_EQ(normalize(byPath(folder() / "cp1251.xml")), expected);
}

TEST_F(NormalizeTest, RequestsThatCannotBeAnsweredGetTheirCodes) {
    const FileInfo good = inlineText(R"(<a xmlns="urn:a"/>)");
    EXPECT_EQ(normalize(good), R"(<ns1:a xmlns:ns1="urn:a"></ns1:a>)");
    // The algorithm first: none, or another than exactly the SMEV transform's.
    EXPECT_EQ(normalize(good, ""), "30015 Не задан алгоритм");
    EXPECT_EQ(normalize(inlineText("not XML at all"), ""), "30015 Не задан алгоритм");
    EXPECT_EQ(normalize(good, "URN://smev-gov-ru/xmldsig/transform"), "30008 Не найден алгоритм");
    EXPECT_EQ(normalize(good, "http://www.w3.org/2001/10/xml-exc-c14n#"), "30008 Не найден алгоритм");
    // Then the document.
    EXPECT_EQ(normalize(inlineText("<a xmlns=\"urn:a\"><b></a>")).substr(0, 6), "31006 ");
    EXPECT_EQ(normalize(inlineText(R"(<a xmlns="urn:a"><b xmlns=""/></a>)")), "30037 Ошибка канонизации XML");
    FileInfo named;
    named.name = "document.xml";
    EXPECT_EQ(normalize(named), "20009 Файл не найден");
    // Paths name regular files only; a path where nothing is holds no data.
    EXPECT_EQ(normalize(byPath(folder())), "20009 Файл не найден");
    EXPECT_EQ(normalize(byPath(folder() / "missing.xml")), "20006 Данные не найдены");
}

TEST_F(NormalizeTest, NoExternalEntityOfTheDocumentIsRead) {
    const fs::path secret = folder() / "secret.txt";
    writeFile(secret, "SECRET-MARKER");
    const std::string answer = normalize(
        inlineText("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret.string() + "\">]><a xmlns=\"urn:a\">&e;</a>"));
    EXPECT_EQ(answer.find("SECRET-MARKER"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(0, 6), "31006 ") << answer;
}

}  // namespace
}  // namespace korvo::plugin::e2e
