#include "xml_dsign/xml_canonicalization.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "xml_document/xml_document.h"
#include "xml_tool.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/exception/get_error_info.hpp>

#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using korvo::plugin::xml_test::randomNamespaceTrees;
using korvo::plugin::xml_test::runXmllintOn;
using xml::XmlDocument;

struct Mode {
    const char* name;
    bool inclusive11;
    bool exclusive;
    const char* xmllintOption;
};

const Mode modes[] = {
    {"exclusive", false, true, "--exc-c14n"},
    {"inclusive 1.0", false, false, "--c14n"},
    {"inclusive 1.1", true, false, "--c14n11"},
    {"inclusive 1.1 over exclusive", true, true, "--c14n11"},
};

// Documents with namespaces, comments and Cyrillic text; "§" marks where a comment goes. xmllint always keeps
// comments, we never do: it judges the same document with the comments taken out.
const std::vector<std::string> documents = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n§<?keep this?>\n"
    "<п:Реестр xmlns:п=\"urn:korvo:payments\" xmlns=\"urn:default\" xmlns:unused=\"urn:unused\" версия=\"1\">\n"
    "  §<п:Платёж Id=\"r1\" валюта=\"RUB\" п:вид=\"срочный\">§<п:Получатель>Иванов Иван Иванович</п:Получатель>\n"
    "  <Сумма>100.45</Сумма><Назначение>Оплата &amp; пени &lt;тест&gt; &#13;§</Назначение><пусто/></п:Платёж>\n"
    "</п:Реестр>\n§",
    "<a xmlns=\"urn:a\" xmlns:b=\"urn:b\" z=\"1\" b:y=\"2\" a=\"3\"><b:c xmlns=\"\" xmlns:d=\"urn:d\">§<e "
    "d:f=\"&quot;&#9;&#10;\">"
    "<![CDATA[<cdata> & ]]>§</e></b:c><g xml:lang=\"ru\"><h xmlns:b=\"urn:b2\" b:y=\"\"/></g></a>",
    "<root>§текст<child xmlns:x=\"urn:x\"><x:leaf x:attr=\"знач\"/></child>§<?pi inside?></root>",
    // The empty default namespace where exclusive canonical XML renders it, and where it does not.
    "<a xmlns=\"urn:a\"><c xmlns=\"\">§<e>x</e><p:f xmlns:p=\"urn:p\"><g/></p:f></c>"
    "<b:c xmlns:b=\"urn:b\" xmlns=\"\"><e xmlns:d=\"urn:d\" d:k=\"&gt;\"/><f xmlns=\"urn:f\"><g "
    "xmlns=\"\"/></f></b:c>§</a>",
};

std::string canonical(XmlDocument& document, const Mode& mode) {
    std::ostringstream out;
    xml::canonicalizeXml(document, out, mode.inclusive11, mode.exclusive);
    return out.str();
}

TEST(XmlCanonicalization, EqualsXmllintForEveryModeWithoutComments) {
    for (const std::string& text : documents) {
        const std::string withComments = boost::algorithm::replace_all_copy(text, "§", "<!-- comment -->");
        const std::string withoutComments = boost::algorithm::replace_all_copy(text, "§", "");
        XmlDocument document{boost::string_view(withComments)};
        for (const Mode& mode : modes) {
            const auto judged = runXmllintOn(withoutComments, {mode.xmllintOption});
            ASSERT_EQ(judged.exitCode, 0) << judged.errors;
            // The comments really were there for xmllint to keep.
            ASSERT_NE(runXmllintOn(withComments, {mode.xmllintOption}).output, judged.output);
            EXPECT_EQ(canonical(document, mode), judged.output) << mode.name << " of\n" << withComments;
        }
    }
}

TEST(XmlCanonicalization, EqualsXmllintOnRandomNamespaceTrees) {
    std::mt19937 random(20240611);
    const std::string text = randomNamespaceTrees(random, 60);
    XmlDocument document{boost::string_view(text)};
    for (const Mode& mode : modes) {
        const auto judged = runXmllintOn(text, {mode.xmllintOption});
        ASSERT_EQ(judged.exitCode, 0) << judged.errors << text;
        EXPECT_EQ(canonical(document, mode), judged.output) << mode.name << " of\n" << text;
    }
}

struct Subtree {
    const Mode& mode;
    std::string canonical;
};

TEST(XmlCanonicalization, OneElementTakesWhatItsModeNeedsFromItsAncestors) {
    XmlDocument document{boost::string_view(
        R"(<r xmlns="urn:r" xmlns:p="urn:p" xmlns:u="urn:u" xml:lang="ru"><s/><p:a k="1"><b>т<!--c--></b></p:a></r>)")};
    auto element = document.root().children()[1];
    for (const Subtree& row : {
             Subtree{modes[0], R"(<p:a xmlns:p="urn:p" k="1"><b xmlns="urn:r">т</b></p:a>)"},
             Subtree{modes[1],
                     R"(<p:a xmlns="urn:r" xmlns:p="urn:p" xmlns:u="urn:u" k="1" xml:lang="ru"><b>т</b></p:a>)"},
             Subtree{modes[2],
                     R"(<p:a xmlns="urn:r" xmlns:p="urn:p" xmlns:u="urn:u" k="1" xml:lang="ru"><b>т</b></p:a>)"},
         }) {
        std::ostringstream out;
        xml::canonicalizeXml(document, element, out, row.mode.inclusive11, row.mode.exclusive);
        EXPECT_EQ(out.str(), row.canonical) << row.mode.name;
    }
}

// Records the size of every write and the flushes; refuses everything once `capacity` bytes are taken.
class RecordingBuffer : public std::streambuf {
public:
    explicit RecordingBuffer(std::size_t capacity = std::string::npos) : capacity(capacity) {}

    std::vector<std::size_t> writes;
    int flushes = 0;
    std::string bytes;

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        writes.push_back(static_cast<std::size_t>(count));
        const std::size_t taken = std::min(static_cast<std::size_t>(count), capacity - bytes.size());
        bytes.append(data, taken);
        return static_cast<std::streamsize>(taken);
    }
    int_type overflow(int_type c) override {
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override {
        ++flushes;
        return 0;
    }

private:
    std::size_t capacity;
};

TEST(XmlCanonicalization, LongOutputComesInPiecesOfAtMost1024BytesThenOneFlush) {
    std::string text = "<a xmlns=\"urn:a\">";
    for (int i = 0; i < 500; ++i) {
        text += "<b n=\"" + std::to_string(i) + "\">значение</b>";
    }
    text += "</a>";
    XmlDocument document{boost::string_view(text)};
    RecordingBuffer buffer;
    std::ostream out(&buffer);
    xml::canonicalizeXml(document, out, false, true);
    ASSERT_GT(buffer.writes.size(), 10u);
    for (const std::size_t write : buffer.writes) {
        EXPECT_LE(write, 1024u);
    }
    EXPECT_EQ(buffer.flushes, 1);
    EXPECT_EQ(buffer.bytes, runXmllintOn(text, {"--exc-c14n"}).output);
}

TEST(XmlCanonicalization, AnOutputThatRefusesBytesIsAnErrorNotAShorterDocument) {
    XmlDocument document{boost::string_view(R"(<a xmlns="urn:a"><b>довольно длинный текст</b></a>)")};
    RecordingBuffer buffer(10);
    std::ostream out(&buffer);
    try {
        xml::canonicalizeXml(document, out, false, true);
        FAIL() << "no error";
    } catch (const korvo::plugin::crypto::exception::CryptoException& e) {
        EXPECT_EQ(e.code().value(), 30037);
        const std::string* message = boost::get_error_info<ex::Message_>(e);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(*message, "the output refused the canonical bytes");
    }
}

}  // namespace
