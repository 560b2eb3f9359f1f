#include "xml_dsign/xml_canonicalization.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "xml_document/xml_document.h"
#include "xml_tool.h"

#include <testsupport/bounded_run.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/exception/get_error_info.hpp>

#include <algorithm>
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

std::string canonical11(XmlDocument& document, const std::wstring& id) {
    auto element = document.root().findElementByAttributeValue(L"Id", id);
    EXPECT_TRUE(element.has_value());
    std::ostringstream out;
    xml::canonicalizeXml(document, *element, out, true, false);
    return out.str();
}

// Canonical XML 1.1 of an element whose ancestors are left out (as a SignedInfo's, or a Reference's to an element,
// are) joins their xml:base values onto its own and inherits only xml:lang and xml:space. The judge is libxml2's
// Canonical XML 1.1 of the same subset, the element carrying the Id "e" with its subtree (xmllint --c14n11 writes
// whole documents only, where no ancestor is left out).
TEST(XmlCanonicalization, OneElementUnderCanonicalXml11JoinsTheXmlBaseOfItsLeftOutAncestors) {
    struct Row {
        const char* name;
        std::string document;
        const char* base;  // the value libxml2 and we write, none for no xml:base
    };
    const auto nest = [](const std::string& outer, const std::string& inner, const std::string& own) {
        const auto base = [](const std::string& value) { return value == "-" ? "" : " xml:base=\"" + value + "\""; };
        return "<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\"" + base(outer) + "><s" + base(inner) + " k=\"з\"><e Id=\"e\"" +
               base(own) + " p:a=\"1\" b=\"2\"><f xml:base=\"g/\">текст</f></e></s></p:r>";
    };
    const Row rows[] = {
        {"no xml:base", nest("-", "-", "-"), nullptr},
        {"one ancestor", nest("http://h/a/b/c", "-", "-"), "http://h/a/b/c"},
        {"the element's own alone", nest("-", "-", "x/y"), "x/y"},
        {"two nested, the inner relative", nest("http://h/a/b/c", "x/y", "-"), "http://h/a/b/x/y"},
        {"three: the element's own joined too", nest("http://h/a/b/c", "x/", "z?q#f"), "http://h/a/b/x/z?q#f"},
        {"an absolute value overrides", nest("http://h/a/", "https://o/x/", "-"), "https://o/x/"},
        {"an absolute own value overrides", nest("http://h/a/", "b/", "urn:x:y"), "urn:x:y"},
        {"\"..\"", nest("http://h/a/b/c", "..", "-"), "http://h/a/"},
        {"\"..\" climbing to the root", nest("http://h/a/b/c", "../..", "-"), "http://h/"},
        {"an empty inner value", nest("http://h/a/b/c?q#f", "", "-"), "http://h/a/b/c?q"},
        {"an empty outer value", nest("", "x/y", "-"), "x/y"},
        {"a fragment", nest("http://h/a/b?q#f", "#g", "-"), "http://h/a/b?q#g"},
        {"a query", nest("http://h/a/b?q#f", "?y", "-"), "http://h/a/b?y"},
        {"a network path", nest("https://h/a/b", "//o/x", "-"), "https://o/x"},
        {"an absolute path", nest("http://h/a/b", "/x/y", "-"), "http://h/x/y"},
        {"relative values only", nest("a/", "b/", "c"), "a/b/c"},
        {"relative values climbing", nest("../", "../x", "-"), "../../x"},
        {"\"//\" in a joined path", nest("http://h/a/", "b//c", "-"), "http://h/a/b/c"},
        {"an IRI alone", nest("-", "http://h/каталог/", "-"), "http://h/каталог/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string judged = korvo::plugin::testsupport::canonicalXml11Of(row.document, "e");
        XmlDocument parsed{boost::string_view(row.document)};
        EXPECT_EQ(canonical11(parsed, L"e"), judged) << row.document;
        const std::string written = row.base == nullptr ? "" : std::string(" xml:base=\"") + row.base + "\"";
        EXPECT_NE(judged.find("<e xmlns=\"urn:d\" xmlns:p=\"urn:p\" Id=\"e\" b=\"2\"" + written + " p:a=\"1\">"),
                  std::string::npos)
            << judged;
        // Below the element nothing is left out: a descendant's xml:base stays as it stands.
        EXPECT_NE(judged.find("<f xml:base=\"g/\">"), std::string::npos) << judged;
    }
}

// Every shape of three values (the document element's, its child's and the element's own; each of them also left
// out) from a table of absolute, relative, climbing, empty, dotted and escaped values: what we write is libxml2's, or
// refused.
TEST(XmlCanonicalization, OverATableOfXmlBaseShapesEveryValueWrittenIsLibxml2s) {
    const std::vector<std::string> values = {"",   "http://h/a/b/c", "http://h", "urn:x:y", "../", "..", "a/b/",
                                             "#g", "?q#f",           "/x/y",     "x/../y",  "a.b"};
    std::size_t written = 0;
    std::size_t refused = 0;
    const auto base = [](const std::string* value) {
        return value == nullptr ? std::string() : " xml:base=\"" + *value + "\"";
    };
    std::vector<const std::string*> choices{nullptr};
    for (const std::string& value : values) {
        choices.push_back(&value);
    }
    for (const std::string* outer : choices) {
        for (const std::string* inner : choices) {
            for (const std::string* own : choices) {
                const std::string document =
                    "<r" + base(outer) + "><s" + base(inner) + "><e Id=\"e\"" + base(own) + "/></s></r>";
                XmlDocument parsed{boost::string_view(document)};
                std::string ours;
                try {
                    ours = canonical11(parsed, L"e");
                } catch (const korvo::plugin::crypto::exception::CryptoException& e) {
                    ASSERT_EQ(e.code().value(), 30037) << document;
                    ++refused;
                    continue;
                }
                ++written;
                ASSERT_EQ(ours, korvo::plugin::testsupport::canonicalXml11Of(document, "e")) << document;
            }
        }
    }
    EXPECT_GT(written, 1000u);
    EXPECT_GT(refused, 100u);
}

// Values that are no well-formed URI reference, though made of a URI's characters (brackets outside a host's IP
// literal, a second "#", a host of brackets, a port not of digits), libxml2 cannot read, and a joined value it writes
// anew: escapes decoded, a colon in the path escaped, a "//" after the host kept. Where it writes another value than
// the join, the form is refused; the values beside them are written as libxml2 writes them.
TEST(XmlCanonicalization, XmlBaseValuesLibxml2ReadsOrWritesOtherwiseAreRefusedUnderCanonicalXml11) {
    const std::vector<std::string> outer = {"http://h]]/a/b/c", "http://[h/a/",       "http://h/a[1]/b",
                                            "http://[::1]/a/b", "http://[::1]:80/a/", "http://[h]/a/",
                                            "http://[::1]x/a",  "http://h/a#b#c",     "a]/b/",
                                            "http://h/a:b/c",   "htt/p/h:N/a/b/c",    "http://h/%41/b",
                                            "http://hNa//b/c",  "http://h:80x/a/",    "http://h:/a/",
                                            "http://u@v@h/a/",  "http://u:p@h:80/a/", "http://h/a/b"};
    const std::vector<std::string> own = {"../x/y?q#f", "z/", "x[1]", "#f#g", "?q]", "x", "/x:y", "%41", "urn:x:y"};
    std::size_t written = 0;
    std::size_t refused = 0;
    for (const std::string& base : outer) {
        for (const std::string& value : own) {
            const std::string document =
                "<r xml:base=\"" + base + "\"><s><e Id=\"e\" xml:base=\"" + value + "\"/></s></r>";
            SCOPED_TRACE(document);
            XmlDocument parsed{boost::string_view(document)};
            try {
                EXPECT_EQ(canonical11(parsed, L"e"), korvo::plugin::testsupport::canonicalXml11Of(document, "e"));
                ++written;
            } catch (const korvo::plugin::crypto::exception::CryptoException& e) {
                EXPECT_EQ(e.code().value(), 30037);
                ++refused;
            }
        }
    }
    // The plain values joined onto the IPv6 hosts and the plain base, and the absolute one taken whole over every
    // base that is a URI reference; the rest refused.
    EXPECT_EQ(written, 20u);
    EXPECT_EQ(refused, 142u);
}

TEST(XmlCanonicalization, OnlyXmlLangAndXmlSpaceOfTheLeftOutAncestorsAreInheritedUnderCanonicalXml11) {
    const std::string document =
        "<r xml:lang=\"ru\" xml:id=\"i\" xml:foo=\"f\"><s xml:space=\"preserve\" xml:lang=\"en\"><e Id=\"e\"/>"
        "<g Id=\"g\" xml:lang=\"de\" xml:foo=\"own\"/></s></r>";
    XmlDocument parsed{boost::string_view(document)};
    for (const auto& [id, form] :
         {std::pair{"e", R"(<e Id="e" xml:lang="en" xml:space="preserve"></e>)"},
          std::pair{"g", R"(<g Id="g" xml:foo="own" xml:lang="de" xml:space="preserve"></g>)"}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(korvo::plugin::testsupport::canonicalXml11Of(document, id), form);
        EXPECT_EQ(canonical11(parsed, std::wstring(id, id + 1)), form);
    }
}

// libxml2's Canonical XML 1.1 writes no empty xml:base, on any element, where the recommendation writes one: neither
// the element's own nor the join of its left-out ancestors' values on the first element of a subset, nor one below it.
// So neither do we. Every combination of none, an empty, an absolute and a relative value on five nested elements:
// the subset of the middle one judged by libxml2's Canonical XML 1.1 of the same subset, the whole documents by
// xmllint --c14n11.
TEST(XmlCanonicalization, AnEmptyXmlBaseIsWrittenOnNoElementUnderCanonicalXml11) {
    const char* const values[] = {nullptr, "", "http://h/a/b", "x/"};
    const auto base = [](const char* value) {
        return value == nullptr ? std::string() : std::string(" xml:base=\"") + value + "\"";
    };
    for (const char* root : values) {
        std::string whole = "<r" + base(root) + ">";
        for (const char* outer : values) {
            for (const char* own : values) {
                for (const char* inner : values) {
                    for (const char* innermost : values) {
                        const std::string tree = "<s" + base(outer) + "><e Id=\"e\" k=\"1\"" + base(own) + "><f" +
                                                 base(inner) + ">т<g" + base(innermost) + "/></f></e></s>";
                        whole += tree;
                        const std::string document = "<r" + base(root) + ">" + tree + "</r>";
                        XmlDocument parsed{boost::string_view(document)};
                        const std::string judged = korvo::plugin::testsupport::canonicalXml11Of(document, "e");
                        ASSERT_EQ(canonical11(parsed, L"e"), judged) << document;
                        EXPECT_EQ(judged.find("xml:base=\"\""), std::string::npos) << judged;
                    }
                }
            }
        }
        whole += "</r>";
        XmlDocument parsed{boost::string_view(whole)};
        const auto judged = runXmllintOn(whole, {"--c14n11"});
        ASSERT_EQ(judged.exitCode, 0) << judged.errors;
        EXPECT_EQ(canonical(parsed, modes[2]), judged.output) << whole;
    }
}

// Where readers of Canonical XML 1.1 write different values (libxml2 another than the recommendation gives, or the
// recommendation leaves it open), the form is refused rather than written in one of them or in the 1.0 form.
TEST(XmlCanonicalization, XmlBaseShapesCanonicalXml11CannotJoinAlikeAreRefused) {
    struct Row {
        const char* name;
        std::string document;
        const char* reason;
    };
    const auto nest = [](const std::string& outer, const std::string& own) {
        return "<r xml:base=\"" + outer + "\"><s><e Id=\"e\" xml:base=\"" + own + "\"/></s></r>";
    };
    const Row rows[] = {
        {"a dot segment after others", nest("http://h/a/b/c", "../x/./y"),
         "a dot segment after other segments or in an absolute path"},
        {"a dot segment in an absolute path", nest("http://h/a/", "/x/../y"),
         "a dot segment after other segments or in an absolute path"},
        {"a base read as a folder by libxml2", nest("http://h/a.b", "c"),
         "a base whose last but one character is a dot"},
        {"a relative base climbed out of", nest("a/b/", "../../c"), "a reference that climbs out of the base's folder"},
        {"a climb above the root", nest("http://h", ".."), "a reference that climbs out of the base's folder"},
        {"a blank", nest("http://h/", "a b"), "a value with characters outside a URI, or an escaped dot"},
        {"an escaped dot", nest("http://h/a/", "%2E%2E/b"), "a value with characters outside a URI, or an escaped dot"},
        {"an opaque base", nest("urn:x:y", "#f"), "a base without a hierarchical path"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XmlDocument parsed{boost::string_view(row.document)};
        try {
            canonical11(parsed, L"e");
            ADD_FAILURE() << "not refused";
        } catch (const korvo::plugin::crypto::exception::CryptoException& e) {
            EXPECT_EQ(e.code().value(), 30037);
            const std::string* message = boost::get_error_info<ex::Message_>(e);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(
                message->rfind(std::string("Canonical XML 1.1 cannot join xml:base values here: ") + row.reason, 0), 0u)
                << *message;
        }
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

// Each form costs what the document's size costs, whatever its names: the library's canonicalisers formatted the
// names and values of every ancestor's attributes again at each element (60 names of 1,024 characters on the document
// element: 6.8 s of processor time for 200 KB here, 3.5 times a document of the same size with short names, and
// growing with the size). Within 2x of that document now (the aim is 3x; the better of two runs each, and a margin
// for a busy machine), and libxml2's bytes.
TEST(XmlCanonicalization, EveryFormCostsWhatTheSizeCostsWhateverTheNames) {
    const std::string longNames = korvo::plugin::xml_test::namesCostDocument(true);
    const std::string shortNames = korvo::plugin::xml_test::namesCostDocument(false);
    ASSERT_NEAR(static_cast<double>(longNames.size()), static_cast<double>(shortNames.size()), 16.0);
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        double seconds[2] = {1e9, 1e9};
        for (int run = 0; run < 2; ++run) {
            for (int which = 0; which < 2; ++which) {
                XmlDocument document{boost::string_view(which == 0 ? longNames : shortNames)};
                seconds[which] = std::min(seconds[which],
                                          korvo::plugin::testsupport::cpuSecondsOf([&] { canonical(document, mode); }));
            }
        }
        EXPECT_LT(seconds[0], 2 * seconds[1] + 0.1) << "short names took " << seconds[1] << " s";
        XmlDocument document{boost::string_view(longNames)};
        EXPECT_EQ(canonical(document, mode), runXmllintOn(longNames, {mode.xmllintOption}).output);
    }
}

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
