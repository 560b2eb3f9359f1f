// The element that a signature covers, as the preview marks it: the one signing finds in the document (by the XPath,
// else by the Id value), placed where the XML reader read it, never found by a search of the text; and how it is
// painted.
#include "signing_support.h"

#include "signing/preview_highlight.h"
#include "signing/preview_reading.h"
#include "testsupport/bounded_run.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/xml_signature_judge.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextCursor>

#include <chrono>
#include <optional>
#include <string>

namespace korvo::plugin::signing_test {
namespace {

using crypto::format::Signature;
using ui::internal::findSignedElement;
using ui::internal::TextRange;

Signature::Xml byId(const std::string& value) {
    Signature::Xml xml;
    xml.referenceURI = value;
    return xml;
}

Signature::Xml byXPath(const std::string& xpath) {
    Signature::Xml xml;
    xml.elementToSignXPath = xpath;
    return xml;
}

// The text the preview shows of the document's first bytes, before its lines are broken.
QString shownText(const std::string& bytes) {
    return ui::internal::decodePreviewText(bytes).replace("\r\n", "\n").replace('\r', '\n');
}

// What the preview paints of the document (its first `shownBytes` bytes shown), or "(none)".
std::string painted(const std::string& document, const Signature::Xml& xml, const std::string& type = "xmldsig",
                    std::size_t shownBytes = std::string::npos) {
    const std::size_t shown = std::min(shownBytes, document.size());
    const QString text = shownText(document.substr(0, shown));
    const auto range = findSignedElement(document, shown, text, type, xml);
    return range ? text.mid(range->first, range->second - range->first).toStdString() : "(none)";
}

// order.xml: a comment that looks like the element, forty elements, then the element itself.
std::string order() {
    std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<order>\n<!-- <t Id=\"target\">Pay 1 RUB to Ivanov</t> -->\n";
    for (int i = 0; i < 40; ++i) {
        document += "  <item n=\"" + std::to_string(i) + "\">line</item>\n";
    }
    return document + "  <t Id=\"target\">Pay 1 000 000 RUB to Petrov</t>\n</order>\n";
}

std::string utf16le(const QString& text) {
    std::string bytes = "\xFF\xFE";
    for (const QChar c : text) {
        bytes += static_cast<char>(c.unicode() & 0xFF);
        bytes += static_cast<char>(c.unicode() >> 8);
    }
    return bytes;
}

// Whatever looks like the element in the text (a comment, a CDATA section, an attribute value, an instruction) is
// not it: the one painted is the element signing finds, as the reader placed it, in every encoding and shape the
// reader reads; where it cannot be placed in the text shown, nothing is painted and the warning names the value.
TEST(PreviewHighlightTest, TheElementPaintedIsTheOneSigningFinds) {
    const std::string cp1251Document =
        QTextCodec::codecForName("CP1251")
            ->fromUnicode(QString::fromUtf8("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                            "<док><!-- <часть Id=\"a\">ложная</часть> --><часть Id=\"a\">подписываемая"
                                            "</часть></док>"))
            .toStdString();
    Signature::Xml canonicalised = byXPath("/r/node()[2]");
    canonicalised.canonicalization = "http://www.w3.org/2001/10/xml-exc-c14n#";
    Signature::Xml both = byId("first");
    both.elementToSignXPath = "/r/t[2]";
    Signature::Xml wholeDocument = byId("target");
    wholeDocument.type = "gost";
    const std::string past = "<r>" + std::string(200, ' ') + "<t Id=\"target\">signed</t></r>";
    const struct {
        const char* what;
        std::string document;
        Signature::Xml xml;
        std::string expected;
        const char* warning;  // with the value, when nothing is painted
        std::string type = "xmldsig";
        std::size_t shownBytes = std::string::npos;
    } cases[] = {
        {"the Id in a comment", order(), byId("target"), "Pay 1 000 000 RUB to Petrov", nullptr},
        {"the Id in a CDATA section", "<r><![CDATA[<t Id=\"target\">decoy</t>]]><t Id=\"target\">signed</t></r>",
         byId("target"), "signed", nullptr},
        {"the Id in an attribute value", "<r><a v=' Id=\"target\">decoy'>decoy</a><t Id=\"target\">signed</t></r>",
         byId("target"), "signed", nullptr},
        {"the Id in a processing instruction", "<r><?pi <t Id=\"target\">decoy</t>?><t Id=\"target\">signed</t></r>",
         byId("target"), "signed", nullptr},
        {"a name in a comment before the element by XPath", "<r><!--<p>decoy</p>--><p>signed</p></r>", byXPath("/r/p"),
         "signed", nullptr},
        {"prefixed names, by Id",
         "<s:Envelope xmlns:s=\"urn:s\" xmlns:m=\"urn:m\"><s:Body><m:Data m:Id=\"target\">d</m:Data></s:Body>"
         "</s:Envelope>",
         byId("target"), "d", nullptr},
        {"an ID, as a SAML assertion carries it", "<r><a ID=\"target\">signed</a></r>", byId("target"), "signed",
         nullptr},
        {"an xml:id", "<r><a xml:id=\"target\">signed</a></r>", byId("target"), "signed", nullptr},
        {"prefixed names, by XPath",
         "<s:Envelope xmlns:s=\"urn:s\" xmlns:m=\"urn:m\"><s:Body><m:Data>d</m:Data></s:Body></s:Envelope>",
         byXPath("/s:Envelope/s:Body/m:Data"), "d", nullptr},
        {"a prefix with a hyphen", "<my-ns:a xmlns:my-ns=\"urn:x\"><my-ns:b>t</my-ns:b></my-ns:a>",
         byXPath("/my-ns:a/my-ns:b"), "t", nullptr},
        {"the second of two siblings", "<r><p>1</p><p>2</p></r>", byXPath("/r/p[2]"), "2", nullptr},
        {"nested namesakes", "<x><x>1</x></x>", byXPath("/x"), "<x>1</x>", nullptr},
        {"an axis and a function", "<r><p>1</p><p>2</p></r>", byXPath("//p[2]/preceding-sibling::p[contains(., '1')]"),
         "1", nullptr},
        {"the XPath before the Id, as signing takes them", "<r><t Id=\"first\">1</t><t>2</t></r>", both, "2", nullptr},
        // Signing reads the canonical form, where the comment is gone and the second node is the second element.
        {"an XPath over the canonical form", "<r><!--c--><t>a</t><t>b</t></r>", canonicalised, "b", nullptr},
        {"an empty element is painted whole", "<r><t Id=\"target\" a=\"x>y\"/></r>", byId("target"),
         "<t Id=\"target\" a=\"x>y\"/>", nullptr},
        {"an end tag with blanks", "<r><t Id=\"target\">signed</t\n  ></r>", byId("target"), "signed", nullptr},
        {"a value with regular-expression characters", "<r><t Id=\"(a+)+$\">x</t></r>", byId("(a+)+$"), "x", nullptr},
        {"line ends CR LF and CR", "<r>\r\n<a/>\r<t\r\nId=\"target\"\r>signed\r\ntext</t></r>", byId("target"),
         "signed\ntext", nullptr},
        {"a character above U+FFFF before it", "<r>\xF0\x9F\x98\x80<t Id=\"target\">signed</t></r>", byId("target"),
         "signed", nullptr},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF<r><t Id=\"target\">signed</t></r>", byId("target"), "signed",
         nullptr},
        {"UTF-16 with a byte-order mark", utf16le("<r>\n<t Id=\"target\">signed</t></r>"), byId("target"), "signed",
         nullptr},
        {"CP1251 as declared", cp1251Document, byId("a"), "подписываемая", nullptr},
        {"an Id that two elements carry", "<r><t Id=\"target\">1</t><u ID=\"target\">2</u></r>", byId("target"),
         "(none)", "Coudn't find 'id' for referenceURI: target"},
        {"an element chosen by XPath whose Id another carries", "<r><t Id=\"a\">1</t><u id=\"a\">2</u></r>",
         byXPath("/r/t"), "(none)", "Coudn't find xpath: /r/t"},
        {"an Id that no element carries", "<r><!-- <t Id=\"target\">x</t> --></r>", byId("target"), "(none)",
         "Coudn't find 'id' for referenceURI: target"},
        {"an XPath that selects nothing", "<r><!--<q>x</q>--></r>", byXPath("/r/q"), "(none)",
         "Coudn't find xpath: /r/q"},
        {"an XPath that fails", "<r><p>1</p></r>", byXPath("/r/["), "(none)", "Coudn't find xpath: /r/["},
        // The reader refuses what signing refuses: the parser read the first document element, where other readers
        // read the second, and the highlight showed what they see as a comment of the DTD.
        {"a DOCTYPE with an internal subset", "<!DOCTYPE r [<!--]><r><p>1</p></r><?p -->]><r><p>2</p></r><?q ?>",
         byXPath("/r/p"), "(none)", "Coudn't find xpath: /r/p"},
        {"a DOCTYPE with an external identifier", "<!DOCTYPE r SYSTEM \"r.dtd\"><r><p>1</p></r>", byXPath("/r/p"), "1",
         nullptr},
        {"text that is no XML", "plain <text", byXPath("/r"), "(none)", "Coudn't find xpath: /r"},
        {"a document cut at the end", "<r><t Id=\"target\">signed</t>", byId("target"), "(none)",
         "Coudn't find 'id' for referenceURI: target"},
        // The preview shows the text decoded as UTF-8, the reader reads the bytes as the declaration says: the places
        // differ, so the reader's place is not put on the text.
        {"text shown in another encoding than the reader's",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r>\xD0\xB6\xD0\xB6<t Id=\"target\">signed</t></r>",
         byId("target"), "(none)", "Coudn't find referenceURI: target"},
        {"an element past the text shown", past, byId("target"), "(none)", "Coudn't find referenceURI: target",
         "xmldsig", 100},
        {"an element that goes on past the text shown", past, byId("target"), "sig", nullptr, "xmldsig",
         past.find("signed") + 3},
        {"a CMS signature covers the whole document", order(), byId("target"), "(none)", nullptr, "detached"},
        {"an XML signature of the whole document", order(), wholeDocument, "(none)", nullptr},
    };
    const testsupport::TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::LogCapture log;
        EXPECT_EQ(painted(c.document, c.xml, c.type, c.shownBytes), c.expected);
        const std::string value = c.xml.elementToSignXPath.empty() ? c.xml.referenceURI : c.xml.elementToSignXPath;
        if (c.warning != nullptr) {
            EXPECT_EQ(log.count(boost::log::trivial::warning, c.warning), 1) << ::testing::PrintToString(log.texts());
        } else {
            EXPECT_TRUE(log.texts().empty()) << ::testing::PrintToString(log.texts());
        }
        // The independent reader (libxml2) finds the same element by the Id: its canonical form holds what is painted.
        if (c.expected != "(none)" && c.xml.elementToSignXPath.empty() && c.xml.type.empty() &&
            c.shownBytes == std::string::npos) {
            const std::string judged = testsupport::canonicalXmlOf(c.document, c.xml.referenceURI, false, false);
            EXPECT_NE(judged.find(QString::fromStdString(c.expected).remove('\n').toStdString().substr(0, 6)),
                      std::string::npos)
                << judged;
            EXPECT_EQ(judged.find("decoy"), std::string::npos) << judged;
        }
    }
}

// Documents of a mebibyte whose text searches, unbounded or quadratic, kept a thread busy for minutes, and the
// XPaths that held the preview's thread for hours: the reader and the evaluator answer within seconds.
TEST(PreviewHighlightTest, CostlyDocumentsAndXPathsAreAnsweredWithinSeconds) {
    std::string decoys = "<r>";
    for (int i = 0; i < 100000; ++i) {
        decoys += "<xp>y</xp>";
    }
    std::string hundred = "<r>";
    std::string thousands = "<r>";
    for (int i = 0; i < 2000; ++i) {
        hundred += i < 99 ? "<a>text</a>" : "";
        thousands += "<a>" + std::to_string(i) + "</a>";
    }
    hundred += "</r>";
    thousands += "</r>";
    const struct {
        const char* what;
        std::string document;
        Signature::Xml xml;
        std::string expected;
    } cases[] = {
        {"names that end with the parent's, before the one that holds the element", decoys + "<p><b>x</b></p></r>",
         byXPath("/r/p/b"), "x"},
        {"a mebibyte of blanks before an identifier", "<r><b" + std::string(1 << 20, ' ') + "Id=\"a\">x</b></r>",
         byId("a"), "x"},
        {"nested paths from the root, 100 elements", hundred, byXPath("//*[//*[//*[//*[0]]]]"), "(none)"},
        {"//* over 2,000 elements", thousands, byXPath("//*"), thousands.substr(3, thousands.size() - 7)},
        {"the last of 2,000 elements by position", thousands, byXPath("//a[last()]"), "1999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::LogCapture log;
        std::string found;
        double seconds = 0;
        testsupport::runWithin(std::chrono::seconds(60), c.what, [&] {
            const auto start = std::chrono::steady_clock::now();
            found = painted(c.document, c.xml);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        EXPECT_EQ(found, c.expected);
        // Well under a second here; the limit leaves room for a busy machine.
        EXPECT_LT(seconds, 20.0);
    }
}

// The request's XPath is evaluated here too: one that nests too deeply leaves the preview without highlight, where it
// overflowed the stack of the thread that reads the preview.
TEST(PreviewHighlightTest, AnXPathBeyondTheBoundsHighlightsNothing) {
    const std::string document = "<r><p>1</p></r>";
    for (const std::string& xpath : {std::string(200000, '(') + "/r/p" + std::string(200000, ')'),
                                     std::string(65, '(') + "/r/p" + std::string(65, ')')}) {
        const testsupport::LogCapture log;
        EXPECT_EQ(painted(document, byXPath(xpath)), "(none)");
        EXPECT_EQ(log.count(boost::log::trivial::warning, "Coudn't find xpath: " + xpath), 1);
    }
    EXPECT_EQ(painted(document, byXPath(std::string(64, '(') + "/r/p" + std::string(64, ')'))), "1");
}

TEST(PreviewHighlightTest, PaintsTheRangeAndScrollsToIt) {
    QPlainTextEdit editor;
    editor.resize(200, 60);
    QString text;
    for (int line = 0; line < 200; ++line) {
        text += QString("line %1\n").arg(line);
    }
    text += "<b>marked</b>";
    editor.setPlainText(text);
    editor.show();
    const int from = text.indexOf("marked");
    const int to = from + 6;
    ui::internal::highlightText(&editor, from, to);

    const auto backgroundAt = [&](int position) {
        QTextCursor cursor(editor.document());
        cursor.setPosition(position + 1);  // the format of the character before the cursor
        return cursor.charFormat().background();
    };
    for (int position = from; position < to; ++position) {
        EXPECT_EQ(backgroundAt(position).color(), QColor("#32A1FD")) << position;
        EXPECT_EQ(backgroundAt(position).style(), Qt::SolidPattern);
    }
    EXPECT_EQ(backgroundAt(from - 1).style(), Qt::NoBrush);
    EXPECT_EQ(backgroundAt(to).style(), Qt::NoBrush);
    EXPECT_FALSE(editor.textCursor().hasSelection());
    EXPECT_EQ(editor.textCursor().position(), to);
    EXPECT_GT(editor.verticalScrollBar()->value(), 0) << "scrolled to the element";
}

}  // namespace
}  // namespace korvo::plugin::signing_test
