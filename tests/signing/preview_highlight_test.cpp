// Finding the element that a signature covers in the text of a preview, by its identifier or by an XPath, and
// painting it. Request values and element names are matched literally.
#include "signing_support.h"

#include "signing/preview_highlight.h"
#include "testsupport/bounded_run.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <chrono>
#include <optional>

namespace korvo::plugin::signing_test {
namespace {

using ui::internal::findReferenceUri;
using ui::internal::findXPath;
using ui::internal::getTagContent;
using ui::internal::TextRange;

// The painted text, or "(none)".
std::string content(const QString& text, const std::optional<TextRange>& range) {
    return range ? text.mid(range->first, range->second - range->first).toStdString() : "(none)";
}

TEST(PreviewHighlightTest, ElementContentByNameAndPosition) {
    const struct {
        const char* what;
        const char* text;
        const char* name;
        int n;
        int last;  // -1: the end of the text
        const char* expected;
    } cases[] = {
        {"plain element", "<a><b Id=\"doc1\">x</b></a>", "b", 1, -1, "x"},
        {"prefixed names", "<s:Envelope><s:Body><m:Data>d</m:Data></s:Body></s:Envelope>", "Body", 1, -1,
         "<m:Data>d</m:Data>"},
        {"second of two siblings", "<r><p>1</p><p>2</p></r>", "p", 2, -1, "2"},
        {"a third that does not exist", "<r><p>1</p><p>2</p></r>", "p", 3, -1, "(none)"},
        {"nested namesakes run to the outer end tag", "<x><x>1</x></x>", "x", 1, -1, "<x>1</x>"},
        {"a self-closing child keeps the balance", "<a><b/>t</a>", "a", 1, -1, "<b/>t"},
        {"blanks in end tags", "<a>t< / a >", "a", 1, -1, "t"},
        {"a name that ends with the name matches first", "<r><xp>1</xp><p>2</p></r>", "p", 1, -1, "1"},
        {"end tag beyond the range", "<r><p>1</p></r>", "p", 1, 5, "(none)"},
        {"no end tag", "<r><p>1", "p", 1, -1, "(none)"},
        {"no end of the start tag", "<r><p ", "p", 1, -1, "(none)"},
        {"a dot in a name is a dot", "<a.b>t</a.b>", "a.b", 1, -1, "t"},
        {"and not any character", "<axb>t</axb>", "a.b", 1, -1, "(none)"},
        {"an empty name", "<a>t</a>", "", 1, -1, "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = QString::fromUtf8(c.text);
        const TextRange range{0, c.last < 0 ? text.size() : c.last};
        EXPECT_EQ(content(text, getTagContent(text, QString::fromUtf8(c.name), c.n, range)), c.expected);
    }
    // The search starts at the range's first position.
    const QString text = "<r><p>1</p><p>2</p></r>";
    EXPECT_EQ(content(text, getTagContent(text, "p", 1, {5, text.size()})), "2");
}

TEST(PreviewHighlightTest, ElementByIdentifier) {
    const struct {
        const char* what;
        const char* text;
        const char* value;
        const char* expected;
        const char* warning;
    } cases[] = {
        {"Id", "<a><b Id=\"doc1\">x</b></a>", "doc1", "x", nullptr},
        {"ID", "<a><b ID=\"doc1\">x</b></a>", "doc1", "x", nullptr},
        {"id with blanks and other attributes", "<a>\n<b\tkind=\"1\" id = \"doc1\">x</b></a>", "doc1", "x", nullptr},
        {"Cyrillic names", "<док><часть Id=\"часть-1\">текст</часть></док>", "часть-1", "текст", nullptr},
        {"no such identifier", "<a><b Id=\"doc1\">x</b></a>", "doc2", "(none)",
         "Coudn't find 'id' for referenceURI: doc2"},
        {"a value that would match anything", "<a><b Id=\"doc1\">x</b></a>", ".*", "(none)",
         "Coudn't find 'id' for referenceURI: .*"},
        {"a dot is a dot", "<a><b Id=\"axb\">x</b></a>", "a.b", "(none)", "Coudn't find 'id' for referenceURI: a.b"},
        {"a value with regular-expression characters matches itself", "<a><b Id=\"(a+)+$\">x</b></a>", "(a+)+$", "x",
         nullptr},
        {"an element without end tag", "<a><b Id=\"doc1\">x", "doc1", "(none)", "Coudn't find referenceURI: doc1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::LogCapture log;
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(content(text, findReferenceUri(text, QString::fromUtf8(c.value))), c.expected);
        if (c.warning != nullptr) {
            EXPECT_EQ(log.count(boost::log::trivial::warning, c.warning), 1) << ::testing::PrintToString(log.texts());
        } else {
            EXPECT_TRUE(log.texts().empty());
        }
    }
}

TEST(PreviewHighlightTest, CatastrophicPatternsStayQuick) {
    // As a pattern, "(a+)+$" against a long run of "a" not followed by the end would take ages.
    const QString text = "<r><b Id=\"" + QString(5000, 'a') + "!\">x</b>" + QString(20000, 'a') + "</r>";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(findReferenceUri(text, "(a+)+$"));
    EXPECT_FALSE(findReferenceUri(text, "(a|a)*(a|a)*(a|a)*b"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Crafted documents of a mebibyte whose searches, unbounded or quadratic, kept a thread busy for minutes: every
// search stays within its range and each one is linear in the text.
TEST(PreviewHighlightTest, CraftedMebibyteDocumentsAreSearchedInTime) {
    QString decoys;
    for (int i = 0; i < 100000; ++i) {
        decoys += "<xp>y</xp>";
    }
    const struct {
        const char* what;
        QString text;
        QString xpath;
        QString referenceUri;
        const char* expected;
    } cases[] = {
        {"names that end with the parent's, before the one that holds the element",
         "<r>" + decoys + "<p><b>x</b></p></r>", "/r/p/b", "", "x"},
        {"a mebibyte of blanks before an identifier", "<r><b" + QString(1 << 20, ' ') + "Id=\"a\">x</b></r>", "", "a",
         "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        const auto found = c.xpath.isEmpty() ? findReferenceUri(c.text, c.referenceUri) : findXPath(c.text, c.xpath);
        EXPECT_EQ(content(c.text, found), c.expected);
        // Seconds on a busy machine, parsing included; the searches that did not stop took hours.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

TEST(PreviewHighlightTest, ElementByXPath) {
    const struct {
        const char* what;
        const char* text;
        const char* xpath;
        const char* expected;
    } cases[] = {
        {"prefixed document",
         "<s:Envelope xmlns:s=\"urn:s\" xmlns:m=\"urn:m\"><s:Body><m:Data>d</m:Data></s:Body></s:Envelope>",
         "/s:Envelope/s:Body/m:Data", "d"},
        {"second sibling", "<r><p>1</p><p>2</p></r>", "/r/p[2]", "2"},
        {"outer of nested namesakes", "<x><x>1</x></x>", "/x", "<x>1</x>"},
        {"inner of nested namesakes", "<x><x>1</x></x>", "/x/x", "1"},
        {"after a self-closing sibling", "<a><b/><c>t</c></a>", "/a/c", "t"},
        {"a name that ends with the parent's name comes first", "<r><xp>1</xp><p><b>x</b></p></r>", "/r/p/b", "x"},
        {"declaration and line breaks", "<?xml version=\"1.0\"?>\n<r>\n  <p>1</p>\n</r>\n", "//p", "1"},
        {"Cyrillic names", "<док><часть>текст</часть></док>", "/док/часть", "текст"},
        {"a prefix the text search cannot place", "<my-ns:a xmlns:my-ns=\"urn:x\"><my-ns:b>t</my-ns:b></my-ns:a>",
         "/my-ns:a/my-ns:b", "(none)"},
        {"nothing selected", "<r><p>1</p></r>", "/r/q", "(none)"},
        {"an XPath that fails", "<r><p>1</p></r>", "/r/[", "(none)"},
        {"text that is no XML", "plain <text", "/r", "(none)"},
        // Refused as signing refuses it: the parser read the first document element, where other readers read the
        // second, and the highlight showed what they see as a comment of the DTD.
        {"a DOCTYPE with an internal subset", "<!DOCTYPE r [<!--]><r><p>1</p></r><?p -->]><r><p>2</p></r><?q ?>",
         "/r/p", "(none)"},
        {"a DOCTYPE with an external identifier", "<!DOCTYPE r SYSTEM \"r.dtd\"><r><p>1</p></r>", "/r/p", "1"},
        // A character above U+FFFF is its surrogate pair, not its low 16 bits (U+F600).
        {"a character above U+FFFF", "<r><p Id=\"\xEF\x98\x80\">1</p><p Id=\"\xF0\x9F\x98\x80\">2</p></r>",
         "//p[@Id='\xF0\x9F\x98\x80']", "2"},
        {"the prefix xml", "<r><p xml:lang=\"en\">1</p><p xml:lang=\"ru\">2</p></r>", "//p[@xml:lang='ru']", "2"},
        {"an axis and a function", "<r><p>1</p><p>2</p></r>", "//p[2]/preceding-sibling::p[contains(., '1')]", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::LogCapture log;
        const QString text = QString::fromUtf8(c.text);
        const auto found = findXPath(text, QString::fromUtf8(c.xpath));
        EXPECT_EQ(content(text, found), c.expected);
        EXPECT_EQ(log.count(boost::log::trivial::warning, std::string("Coudn't find xpath: ") + c.xpath),
                  found ? 0 : 1);
    }
}

// The request's XPath is evaluated here too: one that nests too deeply leaves the preview without highlight, where it
// overflowed the stack of the thread that reads the preview.
TEST(PreviewHighlightTest, AnXPathBeyondTheBoundsHighlightsNothing) {
    const QString text = "<r><p>1</p></r>";
    for (const QString& xpath :
         {QString(200000, '(') + "/r/p" + QString(200000, ')'), QString(65, '(') + "/r/p" + QString(65, ')')}) {
        const testsupport::LogCapture log;
        EXPECT_EQ(content(text, findXPath(text, xpath)), "(none)");
        EXPECT_EQ(log.count(boost::log::trivial::warning, "Coudn't find xpath: " + xpath.toStdString()), 1);
    }
    EXPECT_EQ(content(text, findXPath(text, QString(64, '(') + "/r/p" + QString(64, ')'))), "1");
}

// The dialog's highlight evaluates the request's XPath too: the shapes that held the preview's thread for minutes or
// hours are answered within seconds. Paths from the root nested in predicates are refused and highlight nothing;
// "//*" and a position over thousands of elements find their element. A search that does not end in a minute ends
// the process.
TEST(PreviewHighlightTest, CostlyXPathsAreAnsweredWithinSeconds) {
    QString hundred = "<r>";
    QString thousands = "<r>";
    for (int i = 0; i < 2000; ++i) {
        hundred += i < 99 ? "<a>text</a>" : "";
        thousands += QString("<a>%1</a>").arg(i);
    }
    hundred += "</r>";
    thousands += "</r>";
    const struct {
        const char* what;
        QString text;
        QString xpath;
        std::string expected;
    } cases[] = {
        {"nested paths from the root, 100 elements", hundred, "//*[//*[//*[//*[0]]]]", "(none)"},
        {"//* over 2,000 elements", thousands, "//*", thousands.mid(3, thousands.size() - 7).toStdString()},
        {"the last of 2,000 elements by position", thousands, "//a[last()]", "1999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<TextRange> found;
        double seconds = 0;
        testsupport::runWithin(std::chrono::seconds(60), c.what, [&] {
            const auto start = std::chrono::steady_clock::now();
            found = findXPath(c.text, c.xpath);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        EXPECT_EQ(content(c.text, found), c.expected);
        // Well under a second here; the limit leaves room for a busy machine.
        EXPECT_LT(seconds, 10.0);
    }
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
