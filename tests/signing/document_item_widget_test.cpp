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
#include "xml_document/xml_global_initializer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThreadPool>

#include <boost/filesystem/operations.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

// Qt's table of hooks for tools, exported by QtCore (declared in its private qhooks_p.h).
extern Q_CORE_EXPORT quintptr qtHookData[];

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

// What the GUI thread makes while it lives: the Qt objects made on it (through Qt's hook on every object made and
// gone, which tools such as GammaRay use) and the XML reader's memory taken on it (through Xerces' memory manager,
// which must stay up meanwhile). A build that moves back to the GUI thread shows here however fast or busy the
// machine is.
class GuiThreadWork {
public:
    GuiThreadWork() : gui_(std::this_thread::get_id()), reader_(xercesc::XMLPlatformUtils::fgMemoryManager) {
        current_ = this;
        previousAdded_ = qtHookData[addQObject];
        previousRemoved_ = qtHookData[removeQObject];
        qtHookData[addQObject] = reinterpret_cast<quintptr>(&added);
        qtHookData[removeQObject] = reinterpret_cast<quintptr>(&removed);
        xercesc::XMLPlatformUtils::fgMemoryManager = &memory_;
    }
    ~GuiThreadWork() {
        xercesc::XMLPlatformUtils::fgMemoryManager = reader_;
        qtHookData[addQObject] = previousAdded_;
        qtHookData[removeQObject] = previousRemoved_;
        const std::lock_guard<std::mutex> lock(mutex_);
        current_ = nullptr;
    }
    GuiThreadWork(const GuiThreadWork&) = delete;
    GuiThreadWork& operator=(const GuiThreadWork&) = delete;

    bool madeOnGuiThread(const QObject* object) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return madeHere_.count(object) != 0;
    }
    int readerAllocations() const { return memory_.onGuiThread; }

private:
    // The hook's places in Qt 5's qtHookData (QHooks::AddQObject and RemoveQObject of its private qhooks_p.h).
    static constexpr int addQObject = 3;
    static constexpr int removeQObject = 4;

    // Xerces' memory manager, counting what is taken on the GUI thread.
    class Memory : public xercesc::MemoryManager {
    public:
        explicit Memory(GuiThreadWork& owner) : owner_(owner) {}
        xercesc::MemoryManager* getExceptionMemoryManager() override { return owner_.reader_; }
        void* allocate(XMLSize_t size) override {
            if (std::this_thread::get_id() == owner_.gui_) {
                ++onGuiThread;
            }
            return owner_.reader_->allocate(size);
        }
        void deallocate(void* p) override { owner_.reader_->deallocate(p); }
        std::atomic<int> onGuiThread{0};

    private:
        GuiThreadWork& owner_;
    };

    static void added(QObject* object) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (current_ != nullptr) {
            if (std::this_thread::get_id() == current_->gui_) {
                current_->madeHere_.insert(object);
            } else {
                current_->madeHere_.erase(object);
            }
        }
    }
    static void removed(QObject* object) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (current_ != nullptr) {
            current_->madeHere_.erase(object);
        }
    }

    static inline std::mutex mutex_;
    static inline GuiThreadWork* current_ = nullptr;
    const std::thread::id gui_;
    xercesc::MemoryManager* const reader_;
    Memory memory_{*this};
    std::unordered_set<const QObject*> madeHere_;
    quintptr previousAdded_ = 0;
    quintptr previousRemoved_ = 0;
};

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
        const char* note;  // beside a document shown as its details only
    } cases[] = {
        {"at-limit.txt", 52428800, true, nullptr, ""},
        {"over-limit.txt", 52428801, false, &attentionTooLarge,
         "Содержимое не показано (0 Б из 50 МБ).\nПодписывается весь документ."},
        {"over-limit.pdf", 62914560, false, &attentionUnsupported,
         "Содержимое не показано (0 Б из 60 МБ).\nПодписывается весь документ."},
        {"report.pdf", 10, false, &attentionUnsupported,
         "Содержимое не показано (0 Б из 10 Б).\nПодписывается весь документ."},
        {"README", 1536, false, &attentionUnsupported,
         "Содержимое не показано (0 Б из 1,5 КБ).\nПодписывается весь документ."},
        {"picture.bmp", 10, false, &attentionUnsupported,
         "Содержимое не показано (0 Б из 10 Б).\nПодписывается весь документ."},
        {"REPORT.XML", 10, true, nullptr, ""},
        {"photo.PNG", 10, true, nullptr, ""},
        {"photo.jpeg", 10, true, nullptr, ""},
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
        EXPECT_EQ(page.note()->isVisible(), !c.offered);
        EXPECT_EQ(page.note()->text().toStdString(), c.note);
        // The page makes room for the note.
        EXPECT_EQ(page.height(), c.offered ? 81 : 81 + page.note()->sizeHint().height() + 2);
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

// A larger document shows its first mebibyte, and the page says so beside the preview while it is open.
TEST_F(PageTest, TextPreviewShowsTheFirstMebibyteOnce) {
    std::string text;
    for (int line = 0; text.size() < 3 * 1048576 + 600000; ++line) {
        text += "line " + std::to_string(line) + " of a long text\n";
    }
    const FileInfo record = file("long.txt", text);
    TestDocumentPage& page = filled(record, true);
    ASSERT_TRUE(page.checkBox()->isChecked()) << "a single document opens with its preview";
    const QString note = QString::fromUtf8("Показан первый 1 МБ из %1 МБ.\nПодписывается весь документ.")
                             .arg(QString::number(text.size() / 1048576.0, 'f', 1).replace('.', ','));
    EXPECT_EQ(page.note()->text().toStdString(), note.toStdString());
    EXPECT_TRUE(page.note()->isVisible());
    const int noteHeight = page.note()->sizeHint().height() + 2;
    EXPECT_EQ(page.height(), 223 + noteHeight);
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
    EXPECT_FALSE(page.note()->isVisible()) << "the note goes with the preview";
    page.checkBox()->setChecked(true);
    EXPECT_EQ(page.height(), 223 + noteHeight);
    EXPECT_TRUE(previewDone(page));
    EXPECT_EQ(shown->toPlainText().size(), 1048576);
    EXPECT_TRUE(page.note()->isVisible());
}

// The note says how much of how much: sizes that round alike are given in bytes; a document shown whole has none.
TEST(PreviewNote, HowMuchOfHowMuch) {
    const struct {
        std::uint64_t shown;
        std::uint64_t document;
        const char* expected;
    } cases[] = {
        {1048576, 1048576, ""},
        {65583, 65583, ""},
        {1048576, 3 * 1048576, "Показан первый 1 МБ из 3 МБ.\nПодписывается весь документ."},
        {1048576, 1048577, "Показан первый 1 048 576 Б из 1 048 577 Б.\nПодписывается весь документ."},
        {1048576, 1153434, "Показан первый 1 МБ из 1,1 МБ.\nПодписывается весь документ."},
        {1048576, 52428800, "Показан первый 1 МБ из 50 МБ.\nПодписывается весь документ."},
        {0, 999, "Содержимое не показано (0 Б из 999 Б).\nПодписывается весь документ."},
        {0, 5368709120, "Содержимое не показано (0 Б из 5 ГБ).\nПодписывается весь документ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shown) + " of " + std::to_string(c.document));
        EXPECT_EQ(ui::internal::previewNote(c.shown, c.document).toStdString(), c.expected);
    }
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

// The page paints the element signed and opens on it, also where something in the text looks like it (order.xml:
// the element, commented out with other content, stands first); an element past the mebibyte shown is not painted.
TEST_F(PageTest, SignedElementIsPainted) {
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Заявление>\r\n  <Шапка>служебное</Шапка>\r\n"
        "  <Данные Id=\"signed\">подписываемое</Данные>\r\n  <Данные>второе</Данные>\r\n</Заявление>\r\n";
    const FileInfo record = file("statement.xml", document);
    std::string order = "<?xml version=\"1.0\"?>\n<order>\n<!-- <t Id=\"target\">Pay 1 RUB to Ivanov</t> -->\n";
    for (int i = 0; i < 40; ++i) {
        order += "  <item>" + std::to_string(i) + "</item>\n";
    }
    order += "  <t Id=\"target\">Pay 1 000 000 RUB to Petrov</t>\n</order>\n";
    const FileInfo orderRecord = file("order.xml", order);
    const FileInfo far = file(
        "far.xml", "<r>\n" + std::string(ui::internal::textPreviewLimit, ' ') + "\n<t Id=\"target\">beyond</t></r>");
    const auto painted = &paintedText;
    const struct {
        const FileInfo* record;
        const char* what;
        Signature::Xml xml;
        std::string expected;
    } cases[] = {
        {&record, "by identifier", {"", "", "", "", "signed", "", "", {}}, "подписываемое"},
        {&record, "by XPath", {"", "", "", "", "", "/Заявление/Данные[2]", "", {}}, "второе"},
        {&record, "an identifier that names nothing", {"", "", "", "", "(a+)+$", "", "", {}}, ""},
        {&orderRecord, "order.xml", {"", "", "", "", "target", "", "", {}}, "Pay 1 000 000 RUB to Petrov"},
        {&far, "an element past the mebibyte shown", {"", "", "", "", "target", "", "", {}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDocumentPage& page = filled(*c.record, true, c.xml);
        QPlainTextEdit* shown = editor(page);
        EXPECT_EQ(painted(shown), c.expected);
        EXPECT_EQ(shown->lineWrapMode(), QPlainTextEdit::WidgetWidth) << "a highlight keeps the lines wrapped";
        if (!c.expected.empty()) {
            // The view opens on the element painted.
            const QRect cursor = shown->cursorRect();
            EXPECT_TRUE(shown->viewport()->rect().contains(cursor.center())) << "the element is out of view";
            EXPECT_EQ(shown->textCursor().block().text().contains(QString::fromStdString(c.expected)), true);
        }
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
        // Signing refuses base64 with text after a "=": nothing is shown, not what a lenient decoder finds.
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

// The preview's lines: a long one goes on on the next lines without parting a surrogate pair, every line end the
// editor knows is one line end, a few lines go to a paragraph (no more than its count and its length), every line is
// kept, and a range moves with its text.
TEST(PreviewLines, LongLinesGoOnAndRangesMoveWithTheirText) {
    using ui::internal::TextRange;
    const QString ls{QChar(QChar::LineSeparator)};
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Lines of 4 characters, 3 lines and 10 characters to a paragraph.
    const int length = 4;
    const int lines = 3;
    const int paragraph = 10;
    const struct {
        const char* what;
        QString text;
        std::optional<TextRange> range;
        QString shown;
        std::optional<TextRange> moved;
    } cases[] = {
        {"short lines stay, in one paragraph", "ab\ncd", TextRange(3, 5), "ab" + ls + "cd", TextRange(3, 5)},
        {"a line of the full length stays", "xxxx", TextRange(0, 4), "xxxx", TextRange(0, 4)},
        {"one character more goes on", "xxxxy", TextRange(4, 5), "xxxx" + ls + "y", TextRange(5, 6)},
        {"a range that ends at a break ends before it", "xxxxy", TextRange(2, 4), "xxxx" + ls + "y", TextRange(2, 4)},
        {"a range across a break takes it in", "xxxxyz", TextRange(1, 6), "xxxx" + ls + "yz", TextRange(1, 7)},
        {"an empty range right after a break stays empty", "xxxxy", TextRange(4, 4), "xxxx" + ls + "y",
         TextRange(5, 5)},
        {"a surrogate pair is not parted", "xxx" + smile, std::nullopt, "xxx" + ls + smile, std::nullopt},
        {"a paragraph holds its count of lines", "a\nb\nc\nd\ne", std::nullopt, "a" + ls + "b" + ls + "c\nd" + ls + "e",
         std::nullopt},
        {"and no more than its length", "xxxx\nxxxx\nxxxx", std::nullopt, "xxxx" + ls + "xxxx\nxxxx", std::nullopt},
        {"every line end the editor knows is one",
         "a\rb" + QString(QChar(QChar::ParagraphSeparator)) + "c" + ls + "d" + QString(QChar(0xFDD0)), std::nullopt,
         "a" + ls + "b" + ls + "c\nd" + ls, std::nullopt},
        {"every line is kept", QString(50, '\n') + "tail", TextRange(50, 54),
         QString(ls + ls + "\n").repeated(16) + ls + ls + "tail", TextRange(50, 54)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ui::internal::PreviewLines shown = ui::internal::previewLines(c.text, c.range, length, lines, paragraph);
        EXPECT_EQ(shown.text, c.shown);
        EXPECT_EQ(shown.range, c.moved);
    }
    // The limits the page takes.
    const QString huge(3 * ui::internal::previewBlockLength, 'x');
    const ui::internal::PreviewLines shown = ui::internal::previewLines(huge);
    for (const QString& block : shown.text.split('\n')) {
        EXPECT_LE(block.size(), ui::internal::previewBlockLength);
        for (const QString& line : block.split(QChar(QChar::LineSeparator))) {
            EXPECT_LE(line.size(), ui::internal::previewLineLength);
        }
    }
    EXPECT_EQ(shown.text.count('x'), huge.size());
}

// order.txt: one line, 65,535 empty lines, then the line that matters. Every line read can be scrolled to: scrolled to
// the end, the preview shows the last line, and differs from the preview of the same document without it; the
// document is shown whole, so no note.
TEST_F(PageTest, TheLastLineOfALongDocumentCanBeScrolledTo) {
    const std::string head = "Pay 1 RUB to Ivanov\n" + std::string(65535, '\n');
    const std::string tail = "and 1 000 000 RUB to Petrov\n";
    ASSERT_EQ((head + tail).size(), 65583u);
    const auto scrolledToTheEnd = [this](const FileInfo& record) {
        TestDocumentPage& page = filled(record, true);
        QPlainTextEdit* shown = editor(page);
        // The editor learns how tall its paragraphs are as it lays them out: a person drags to the bottom until it
        // stays there.
        QScrollBar* bar = shown->verticalScrollBar();
        for (int i = 0; i < 100 && (bar->value() != bar->maximum() || i < 2); ++i) {
            bar->setValue(bar->maximum());
            waitForPendingEvents();
        }
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(page.note()->text().isEmpty());
        return std::make_pair(shown, shown->viewport()->grab().toImage());
    };
    const auto [whole, wholePicture] = scrolledToTheEnd(file("order.txt", head + tail));
    const auto [cut, cutPicture] = scrolledToTheEnd(file("order without the tail.txt", head));
    EXPECT_TRUE(wholePicture != cutPicture) << "the last line does not show";
    const QTextCursor last = whole->document()->find("Petrov");
    ASSERT_FALSE(last.isNull());
    EXPECT_TRUE(whole->viewport()->rect().contains(whole->cursorRect(last).center())) << "the last line is out of view";
    EXPECT_EQ(whole->toPlainText().toStdString(), head + tail);
    EXPECT_EQ(cut->toPlainText().toStdString(), head);
}

// A text preview costs the GUI thread little whatever the shape of the document's first mebibyte: the editor lays out
// whole paragraphs, and a line of a mebibyte took it a minute, a million lines seconds, every window of the host
// waiting. What guards it is where the work runs: the editor's document and its layout are made off the GUI thread,
// and so is the XML reader's work (seen through Qt's object hook and Xerces' memory manager, whatever the machine's
// speed), and the GUI thread lays out only the paragraphs in view. What the page holds is checked too: every line of
// the mebibyte, none longer than the preview's, no paragraph longer than its limit, the document's start, and the
// signed element of a one-line document painted. The processor time of the GUI thread stays bounded as well, far
// above what a page costs on a busy sanitizer build and far below a whole layout.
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
    const auto allowed = std::chrono::milliseconds(2000);
    // The host's fonts and style sheet, as users see the preview; a first page pays for what every window needs once.
    const EditionStyle style;
    // Kept up while the reader's memory is watched.
    const xml::XmlGlobalInitializer platforms;
    filled(file("first.txt", "text"), true);
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name =
            "document " + std::to_string(++number) + (c.xml.referenceURI.empty() ? ".txt" : ".xml");
        const FileInfo record = c.inlined ? FileInfo(c.bytes, "", "binary", "1", name) : file(name, c.bytes);
        const GuiThreadWork work;
        const auto before = threadTime();
        TestDocumentPage& page = filled(record, true, c.xml);
        const QImage picture = page.grab().toImage();
        const auto spent = threadTime() - before;
        ASSERT_FALSE(picture.isNull());

        QPlainTextEdit* shown = editor(page);
        const QTextDocument* document = shown->document();
        EXPECT_FALSE(work.madeOnGuiThread(document)) << "the editor's document was made on the GUI thread";
        EXPECT_FALSE(work.madeOnGuiThread(document->documentLayout())) << "its layout was made on the GUI thread";
        EXPECT_EQ(work.readerAllocations(), 0) << "the XML reader worked on the GUI thread";
        EXPECT_LT(spent, allowed) << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms";

        // Every line of the mebibyte.
        const QString text = shown->toPlainText();
        const QString decoded = ui::internal::decodePreviewText(c.bytes.substr(0, size));
        EXPECT_TRUE(QString(text).remove('\n') == QString(decoded).remove('\n')) << "not every line is shown";
        EXPECT_GE(text.count('\n'), decoded.count('\n'));
        int longest = 0;
        int longestParagraph = 0;
        int laidOut = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            longestParagraph = std::max(longestParagraph, block.length() - 1);
            for (const QString& line : block.text().split(QChar(QChar::LineSeparator))) {
                longest = std::max(longest, line.size());
            }
            if (block.layout() != nullptr && block.layout()->lineCount() > 0) {
                laidOut += block.length();
            }
        }
        EXPECT_LE(longest, ui::internal::previewLineLength);
        EXPECT_LE(longestParagraph, ui::internal::previewBlockLength);
        // What a preview of 135 pixels shows: the paragraphs of a few lines.
        EXPECT_LE(laidOut, 3 * ui::internal::previewBlockLength) << "only the paragraphs in view are laid out";
        // The document's start, its long lines broken.
        const QString start = decoded.left(2000).remove('\n');
        EXPECT_TRUE(QString(text).remove('\n').startsWith(start));
        EXPECT_EQ(paintedText(shown), c.painted);
    }
}

}  // namespace
}  // namespace korvo::plugin::signing_test
