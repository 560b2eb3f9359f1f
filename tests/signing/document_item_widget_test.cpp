// The document page with its real widgets: which documents offer a preview and why not, the text preview (its
// limit, its encodings, the painted element, one read only, the file as the page read it, what it costs the GUI
// thread whatever the document's shape), pictures from files and inline content, and documents that are no regular
// file.
#include "signing_support.h"

#include "process/exception.h"
#include "shared/converter.h"
#include "shared/converter_time.h"
#include "shared/platform.h"
#include "signing/preview_lines.h"
#include "signing/preview_reading.h"
#include "testsupport/files.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThreadPool>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo::plugin::signing_test {
namespace {

namespace fs = boost::filesystem;
using crypto::format::Signature;

const std::string attentionTooLarge = "Предпросмотр недоступен.\nПревышен размер файла";
const std::string attentionUnsupported = "Предпросмотр недоступен.\nНеподдерживаемый формат файла";

// Processor time of the calling thread so far.
std::chrono::nanoseconds threadTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The unit again and again, whole, up to `size` bytes.
std::string repeated(const std::string& unit, std::size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() + unit.size() <= size) {
        text += unit;
    }
    return text;
}

// The text of the editor painted in the highlight colour.
std::string paintedText(const QPlainTextEdit* shown) {
    QString text;
    for (QTextBlock block = shown->document()->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().background().color() == QColor("#32A1FD")) {
                text += fragment.fragment().text();
            }
        }
    }
    return text.toStdString();
}

std::string pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor("#2E8B57"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A page for one document of a request, in a window of its own.
class PageTest : public ::testing::Test {
protected:
    TestDocumentPage& open(const FileInfo& record, bool single, const Signature::Xml& xml = {}) {
        records_.push_back(std::make_unique<FileInfo>(record));
        pages_.push_back(std::make_unique<TestDocumentPage>(
            ui::DocumentItemWidget::Params(*records_.back(), certificate_, "xmldsig", single, xml), nullptr));
        TestDocumentPage& page = *pages_.back();
        QObject::connect(&page, &ui::DocumentItemWidget::adjustFailed, &page,
                         [this](std::exception_ptr reason) { failure_ = reason; });
        page.show();
        return page;
    }

    // The page with its details filled in; with `preview`, its preview loaded too.
    TestDocumentPage& filled(const FileInfo& record, bool single, const Signature::Xml& xml = {}) {
        TestDocumentPage& page = open(record, single, xml);
        EXPECT_TRUE(waitUntil([&] { return page.filled(); })) << "the details never arrived";
        if (single && page.checkBox()->isChecked()) {
            EXPECT_TRUE(waitUntil([&] { return previewDone(page); })) << "the preview never arrived";
        }
        return page;
    }

    // Destroys the page now, as a dialog that ends destroys its pages.
    void destroy(const TestDocumentPage& page) {
        pages_.erase(
            std::find_if(pages_.begin(), pages_.end(), [&page](const auto& held) { return held.get() == &page; }));
    }

    static bool previewDone(const TestDocumentPage& page) {
        for (QWidget* child : page.content()->findChildren<QWidget*>()) {
            if (child->property("qss").toString() == "progressWrapper") {
                return false;
            }
        }
        return true;
    }

    static QPlainTextEdit* editor(const TestDocumentPage& page) { return page.findChild<QPlainTextEdit*>(); }

    FileInfo file(const std::string& name, const std::string& bytes) const {
        testsupport::writeFile(dir_.path() / name, bytes);
        return FileInfo("", (dir_.path() / name).string());
    }

    // A file of that size that takes no room on the disk.
    FileInfo sparse(const std::string& name, std::uintmax_t size) const {
        const fs::path path = dir_.path() / name;
        testsupport::writeFile(path, "");
        fs::resize_file(path, size);
        return FileInfo("", path.string());
    }

    void TearDown() override {
        pages_.clear();
        QThreadPool::globalInstance()->waitForDone(20000);
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }

    testsupport::TempDir dir_;
    boost::shared_ptr<crypto::ICertificate> certificate_;
    std::exception_ptr failure_;

private:
    std::vector<std::unique_ptr<FileInfo>> records_;
    std::vector<std::unique_ptr<TestDocumentPage>> pages_;
};

TEST_F(PageTest, PreviewOfferedByFormatAndSize) {
    const struct {
        const char* name;
        std::uintmax_t size;
        bool offered;
        const std::string* attention;
    } cases[] = {
        {"at-limit.txt", 52428800, true, nullptr},
        {"over-limit.txt", 52428801, false, &attentionTooLarge},
        {"over-limit.pdf", 52428801, false, &attentionUnsupported},
        {"report.pdf", 10, false, &attentionUnsupported},
        {"README", 10, false, &attentionUnsupported},
        {"picture.bmp", 10, false, &attentionUnsupported},
        {"REPORT.XML", 10, true, nullptr},
        {"photo.PNG", 10, true, nullptr},
        {"photo.jpeg", 10, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several documents: nothing is previewed by itself.
        TestDocumentPage& page = filled(sparse(c.name, c.size), false);
        EXPECT_EQ(page.currentIndex(), 1);
        EXPECT_FALSE(page.checkBox()->isChecked());
        EXPECT_EQ(page.checkBox()->isEnabled(), c.offered);
        EXPECT_EQ(page.attention()->isVisible(), !c.offered);
        EXPECT_EQ(page.checkBox()->property("qss").toString() == "unsupportedCheckBox", !c.offered);
        EXPECT_EQ(page.attention()->toolTip().toStdString(), c.attention ? *c.attention : std::string());
        EXPECT_EQ(page.height(), 81);
    }
}

// A document given by path is what is signed, whatever content the record also carries: it is measured, capped and
// previewed from its file.
TEST_F(PageTest, ADocumentWithPathAndContentIsTheFile) {
    FileInfo record = sparse("scan.png", 60 * 1024 * 1024);
    record.content = QByteArray::fromStdString(pngBytes(40, 20)).toBase64().toStdString();
    record.contentEncoding = "base64";
    TestDocumentPage& page = filled(record, true);
    EXPECT_FALSE(page.checkBox()->isChecked());
    EXPECT_FALSE(page.checkBox()->isEnabled()) << "over the preview limit";
    EXPECT_EQ(page.attention()->toolTip().toStdString(), attentionTooLarge);
    EXPECT_TRUE(page.details()->text().endsWith(QString::fromStdString(converter::to_size(60 * 1024 * 1024, true))))
        << page.details()->text().toStdString();
    EXPECT_TRUE(page.picture()->pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(PageTest, TextPreviewShowsTheFirstMebibyteOnce) {
    std::string text;
    for (int line = 0; text.size() < 3 * 1048576; ++line) {
        text += "line " + std::to_string(line) + " of a long text\n";
    }
    const FileInfo record = file("long.txt", text);
    TestDocumentPage& page = filled(record, true);
    ASSERT_TRUE(page.checkBox()->isChecked()) << "a single document opens with its preview";
    EXPECT_EQ(page.height(), 223);
    EXPECT_TRUE(page.content()->isVisible());
    QPlainTextEdit* shown = editor(page);
    EXPECT_EQ(page.content()->currentIndex(), 0);
    EXPECT_TRUE(shown->isReadOnly());
    EXPECT_EQ(shown->toPlainText().toStdString(), text.substr(0, 1048576));
    EXPECT_EQ(shown->lineWrapMode(), QPlainTextEdit::NoWrap) << "nothing to highlight: no wrapping";

    // Closing and opening the preview again shows what was read: the file is not read a second time.
    testsupport::writeFile(record.path, "changed");
    page.checkBox()->setChecked(false);
    EXPECT_EQ(page.height(), 81);
    EXPECT_FALSE(page.content()->isVisible());
    page.checkBox()->setChecked(true);
    EXPECT_EQ(page.height(), 223);
    EXPECT_TRUE(previewDone(page));
    EXPECT_EQ(shown->toPlainText().size(), 1048576);
}

TEST_F(PageTest, TextInEachEncoding) {
    const QByteArray cyrillic = QString::fromUtf8("Подпись документа").toUtf8();
    QTextCodec* const previous = QTextCodec::codecForLocale();
    // The locale's codec as the host sets it (on Linux that stays UTF-8, for file names): 8-bit text is CP1251
    // whatever it is.
    platform::setLocaleCodec("CP1251");
    const auto utf16 = [](const QString& text, bool bigEndian, bool mark) {
        std::string bytes = mark ? (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
        for (const QChar c : text) {
            const char high = static_cast<char>(c.unicode() >> 8);
            const char low = static_cast<char>(c.unicode() & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    const QString sample = QString::fromUtf8("Подпись документа\r\nвторая строка\rтретья");
    const QString shownSample = QString::fromUtf8("Подпись документа\nвторая строка\nтретья");
    const struct {
        const char* what;
        std::string bytes;
        QString expected;
    } cases[] = {
        {"ASCII", "plain text\n", "plain text\n"},
        {"UTF-8", sample.toUtf8().toStdString(), shownSample},
        {"CP1251", QTextCodec::codecForName("CP1251")->fromUnicode(sample).toStdString(), shownSample},
        {"UTF-16LE", utf16(sample, false, false), shownSample},
        {"UTF-16LE with a byte-order mark", utf16(sample, false, true), shownSample},
        {"UTF-16BE", utf16(sample, true, false), shownSample},
        {"UTF-16BE with a byte-order mark", utf16(sample, true, true), shownSample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDocumentPage& page = filled(file(std::string(c.what) + ".txt", c.bytes), true);
        EXPECT_EQ(editor(page)->toPlainText(), c.expected);
    }
    QTextCodec::setCodecForLocale(previous);
}

TEST_F(PageTest, SignedElementIsPainted) {
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Заявление>\r\n  <Шапка>служебное</Шапка>\r\n"
        "  <Данные Id=\"signed\">подписываемое</Данные>\r\n  <Данные>второе</Данные>\r\n</Заявление>\r\n";
    const FileInfo record = file("statement.xml", document);
    const auto painted = &paintedText;
    const struct {
        const char* what;
        Signature::Xml xml;
        std::string expected;
    } cases[] = {
        {"by identifier", {"", "", "", "", "signed", "", "", {}}, "подписываемое"},
        {"by XPath", {"", "", "", "", "", "/Заявление/Данные[2]", "", {}}, "второе"},
        {"an identifier that names nothing", {"", "", "", "", "(a+)+$", "", "", {}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDocumentPage& page = filled(record, true, c.xml);
        QPlainTextEdit* shown = editor(page);
        EXPECT_EQ(painted(shown), c.expected);
        EXPECT_EQ(shown->lineWrapMode(), QPlainTextEdit::WidgetWidth) << "a highlight keeps the lines wrapped";
    }
}

TEST_F(PageTest, Pictures) {
    const std::string wide = pngBytes(400, 200);
    const std::string small = pngBytes(324, 20);
    const std::string encoded = QByteArray::fromStdString(wide).toBase64().toStdString();
    const struct {
        const char* what;
        FileInfo record;
        int width;  // 0: no picture
    } cases[] = {
        {"a file wider than the page is scaled", file("wide.png", wide), 325},
        {"a narrow file keeps its size", file("small.jpg", small), 324},
        {"inline base64 content", FileInfo(encoded, "", "base64", "1", "inline.png"), 325},
        {"an encoding named otherwise is taken as raw bytes", FileInfo(encoded, "", "BASE64", "2", "raw.png"), 0},
        {"raw inline bytes", FileInfo(small, "", "binary", "3", "bytes.png"), 324},
        // Signing reads base64 up to the first "=": what is shown is those bytes, not what a lenient decoder finds.
        {"base64 with a stop inside",
         FileInfo(encoded.substr(0, 4) + "=" + encoded.substr(4), "", "base64", "4", "cut.png"), 0},
        {"a file that is no picture", file("broken.png", "not a picture"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDocumentPage& page = filled(c.record, true);
        ASSERT_TRUE(page.checkBox()->isChecked());
        EXPECT_EQ(page.content()->currentIndex(), 1);
        const QPixmap pixmap = page.picture()->pixmap(Qt::ReturnByValue);
        EXPECT_EQ(pixmap.width(), c.width);
        if (c.width != 0) {
            EXPECT_NEAR(pixmap.height(), c.width == 325 ? 162 : 20, 1) << "in proportion";
        }
    }
}

TEST_F(PageTest, OnlyRegularFilesAreShown) {
    const fs::path fifo = dir_.path() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_.path() / "folder.xml");
    for (const fs::path& path : {fifo, dir_.path() / "folder.xml"}) {
        SCOPED_TRACE(path.filename().string());
        failure_ = nullptr;
        TestDocumentPage& page = open(FileInfo("", path.string()), true);
        // Refused at once: a FIFO is never waited on.
        ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(failure_); }, std::chrono::seconds(10)));
        int code = 0;
        try {
            std::rethrow_exception(failure_);
        } catch (const exception::Exception& e) {
            code = e.code().value();
        } catch (...) {
        }
        EXPECT_EQ(code, 20009);
        EXPECT_EQ(page.currentIndex(), 0) << "the page stays busy";
        EXPECT_FALSE(page.filled());
    }
}

// The preview reads the file the page read when it showed its details: one removed since still shows as it was read,
// one rewritten since (its time set back) shows nothing and says why in the log; neither ends the process.
TEST_F(PageTest, ThePreviewShowsTheFileAsThePageReadIt) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* shown;
    } cases[] = {
        {"gone.txt", [](const fs::path& path) { fs::remove(path); }, "text"},
        {"rewritten.txt", [](const fs::path& path) { rewriteKeepingTime(path, "TEXT"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::LogCapture log;
        FileInfo record = file(c.name, "text");
        TestDocumentPage& page = open(record, false);
        ASSERT_TRUE(waitUntil([&] { return page.filled(); }));
        c.change(record.path);
        page.checkBox()->setChecked(true);
        ASSERT_TRUE(waitUntil([&] { return previewDone(page); }));
        EXPECT_EQ(editor(page)->toPlainText().toStdString(), c.shown);
        EXPECT_EQ(log.texts("visualization: ").size(), *c.shown != 0 ? 0u : 1u);
    }
}

// A page that goes as soon as its preview shows takes its text along, once: the job that made the text is deleted
// after it.
TEST_F(PageTest, APageThatGoesAsItsPreviewShowsTakesItsTextAlong) {
    TestDocumentPage& page = open(file("short.txt", "text"), true);
    bool gone = false;
    QObject::connect(&page, &ui::DocumentItemWidget::loadFinished, &page, [&] {
        EXPECT_EQ(editor(page)->toPlainText(), "text");
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                destroy(page);
                gone = true;
            },
            Qt::QueuedConnection);
    });
    ASSERT_TRUE(waitUntil([&] { return gone; }));
    EXPECT_TRUE(waitForPendingEvents());
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
    EXPECT_TRUE(waitForPendingEvents());
}

// The preview's lines: a long one goes on on the next lines without parting a surrogate pair, lines beyond the count
// are left out (a paragraph separator ends a line as a line feed does), and a range moves with its text.
TEST(PreviewLines, LongLinesGoOnAndRangesMoveWithTheirText) {
    using ui::internal::previewLineCount;
    using ui::internal::previewLineLength;
    using ui::internal::TextRange;
    const QString full(previewLineLength, 'x');
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString breaks(previewLineCount + 5, '\n');
    const struct {
        const char* what;
        QString text;
        std::optional<TextRange> range;
        QString shown;
        std::optional<TextRange> moved;
    } cases[] = {
        {"short lines stay", "ab\ncd", TextRange(3, 5), "ab\ncd", TextRange(3, 5)},
        {"a line of the full length stays", full, TextRange(0, previewLineLength), full,
         TextRange(0, previewLineLength)},
        {"one character more goes on", full + "y", TextRange(previewLineLength, previewLineLength + 1), full + "\ny",
         TextRange(previewLineLength + 1, previewLineLength + 2)},
        {"a range that ends at a break ends before it", full + "y", TextRange(2, previewLineLength), full + "\ny",
         TextRange(2, previewLineLength)},
        {"a range across a break takes it in", full + "yz", TextRange(1, previewLineLength + 2), full + "\nyz",
         TextRange(1, previewLineLength + 3)},
        {"an empty range right after a break stays empty", full + "y", TextRange(previewLineLength, previewLineLength),
         full + "\ny", TextRange(previewLineLength + 1, previewLineLength + 1)},
        {"a surrogate pair is not parted", full.left(previewLineLength - 1) + smile, std::nullopt,
         full.left(previewLineLength - 1) + "\n" + smile, std::nullopt},
        {"lines beyond the count are left out", breaks + "tail", TextRange(previewLineCount + 5, previewLineCount + 9),
         breaks.left(previewLineCount - 1), std::nullopt},
        {"a range beyond the last line shown is cut", "a" + breaks, TextRange(0, previewLineCount + 2),
         "a" + breaks.left(previewLineCount - 1), TextRange(0, previewLineCount)},
        {"a paragraph separator ends a line", QString(previewLineCount + 1, QChar::ParagraphSeparator) + "tail",
         std::nullopt, QString(previewLineCount - 1, QChar::ParagraphSeparator), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ui::internal::PreviewLines lines = ui::internal::previewLines(c.text, c.range);
        EXPECT_EQ(lines.text, c.shown);
        EXPECT_EQ(lines.range, c.moved);
    }
}

// A text preview costs the GUI thread little whatever the shape of the document's first mebibyte: the editor lays out
// whole lines, and a line of a mebibyte took it a minute, every window of the host waiting. Each page is timed in
// processor time of the GUI thread from its opening until its preview is painted, so a busy machine does not count;
// what it holds is checked too: lines no longer than the preview's, no more of them than it shows, the document's
// start, only the lines in view laid out, and the signed element of a one-line document still painted.
TEST_F(PageTest, ATextPreviewCostsThePageLittleWhateverTheDocumentsShape) {
    const std::size_t size = ui::internal::textPreviewLimit;
    const std::string words = repeated("слово word ", size);
    const std::string signedElement = "<s Id=\"signed\">подписываемое</s>";
    const struct {
        const char* what;
        std::string bytes;
        bool inlined;
        Signature::Xml xml;
        std::string painted;
    } cases[] = {
        {"one long line, inline", "title\n" + words, true, {}, ""},
        {"no line breaks", words, false, {}, ""},
        {"one huge word", std::string(size, 'x'), false, {}, ""},
        {"combining marks", "a" + repeated("\xCC\x81", size - 1), false, {}, ""},
        {"right-to-left runs", repeated("שלום עולם مرحبا بالعالم abc ", size), false, {}, ""},
        {"only line breaks", std::string(size, '\n'), false, {}, ""},
        {"a one-line document with its signed element at the end",
         "<r>" + repeated("<a>x</a>", size - 64) + signedElement + "</r>",
         false,
         {"", "", "", "", "signed", "", "", {}},
         "подписываемое"},
    };
    // The aim is 100 ms a page on the optimised build (bench/preview_bench). Here the sanitizers take their share and a
    // busy CI machine's shared caches more (an inline mebibyte took 150 ms here and 517 ms there), while a page that
    // lays out its whole text takes tens of seconds to minutes: the bound sits far from both.
    const auto allowed = std::chrono::milliseconds(2000);
    // The host's fonts and style sheet, as users see the preview; a first page pays for what every window needs once.
    const EditionStyle style;
    filled(file("first.txt", "text"), true);
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name =
            "document " + std::to_string(++number) + (c.xml.referenceURI.empty() ? ".txt" : ".xml");
        const FileInfo record = c.inlined ? FileInfo(c.bytes, "", "binary", "1", name) : file(name, c.bytes);
        const auto before = threadTime();
        TestDocumentPage& page = filled(record, true, c.xml);
        const QImage picture = page.grab().toImage();
        const auto spent = threadTime() - before;
        EXPECT_LT(spent, allowed) << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms";
        ASSERT_FALSE(picture.isNull());

        QPlainTextEdit* shown = editor(page);
        const QTextDocument* document = shown->document();
        if (c.bytes.front() == '\n') {
            EXPECT_EQ(document->blockCount(), ui::internal::previewLineCount) << "as many lines as it shows";
        }
        EXPECT_LE(document->blockCount(), ui::internal::previewLineCount);
        int longest = 0;
        int laidOut = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            longest = std::max(longest, block.length() - 1);
            if (block.layout() != nullptr && block.layout()->lineCount() > 0) {
                laidOut += block.length();
            }
        }
        EXPECT_LE(longest, ui::internal::previewLineLength);
        // What a preview of 135 pixels shows, and a few lines more.
        EXPECT_LE(laidOut, 24 * ui::internal::previewLineLength) << "only the lines in view are laid out";
        // The document's start, its long lines broken.
        const QString start = ui::internal::decodePreviewText(c.bytes.substr(0, 8192)).left(2000).remove('\n');
        EXPECT_TRUE(shown->toPlainText().remove('\n').startsWith(start));
        EXPECT_EQ(paintedText(shown), c.painted);
    }
}

}  // namespace
}  // namespace korvo::plugin::signing_test
