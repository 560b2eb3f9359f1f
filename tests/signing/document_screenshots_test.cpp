// Pictures of the document page of the edition under test (the suite runs once per edition), with the edition's
// style sheet and the host's translation: a text, an XML document with its signed element painted, a text larger
// than its preview with the note that says so, a picture, a format without preview and a document too large for one.
// Each picture is checked for what it must show. They go to a temporary folder, or to docs/screenshots of the tree when
// KORVO_UPDATE_SCREENSHOTS=1 is set:
//   KORVO_UPDATE_SCREENSHOTS=1 build/test/tests/signing/signing-suite/signing_tests
//   --gtest_filter='DocumentScreenshots*' (and with KORVO_TEST_EDITION=tavrin.plugin for the second edition)
#include "signing_support.h"

#include "signing/dialog_edition.h"
#include "signing/edition_pages.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "ui/gui_registry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QThreadPool>
#include <QVBoxLayout>

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvo::plugin::signing_test {
namespace {

namespace fs = boost::filesystem;
using crypto::format::Signature;

// Pixels of a colour, give or take a little for blending.
int pixelsNear(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < 12 && std::abs(pixel.green() - colour.green()) < 12 &&
                std::abs(pixel.blue() - colour.blue()) < 12) {
                ++count;
            }
        }
    }
    return count;
}

class DocumentScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        style_.emplace();
        ASSERT_TRUE(style_->loaded()) << "the edition's style sheet or the translation cannot be read";
    }

    void TearDown() override {
        style_.reset();
        QThreadPool::globalInstance()->waitForDone(20000);
    }

    // A page's picture, whether its preview shows, and what it says beside the preview.
    struct Shot {
        QImage image;
        bool previewShown = false;
        std::string note;
    };

    // The page of one document in a white window, once its details and preview are there; its picture saved.
    Shot shoot(const std::string& name, const FileInfo& record, const Signature::Xml& xml = {}) {
        QWidget window;
        window.setProperty("qss", "dialog");
        window.setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(7, 7, 7, 7);
        const ui::DocumentItemWidget::Params params(record, certificate_, "xmldsig", true, xml);
        const ui::DialogEdition& edition = ui::DialogEdition::of(ui::GuiRegistry::instance().impl->category());
        ui::DocumentItemWidget* page = nullptr;
        if (edition.page == ui::DialogEdition::Page::iconHeader) {
            page = new ui::IconHeaderDocumentPage(params, edition, &window);
        } else {
            page = new ui::CompactDocumentPage(params, edition, ui::DocumentHash(), {}, &window);
        }
        bool shown = false;
        QObject::connect(page, &ui::DocumentItemWidget::loadFinished, [&shown] { shown = true; });
        layout->addWidget(page);
        window.show();
        EXPECT_TRUE(waitUntil([&] { return shown && !previewBusy(*page); })) << name;
        window.adjustSize();
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        const QImage image = window.grab().toImage();
        const std::string editionName = ui::GuiRegistry::instance().isSecondEdition() ? "tavrin" : "korvo";
        const QString path =
            QString::fromStdString((folder_ / ("document-page-" + editionName + "-" + name + ".png")).string());
        EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
        Shot shot{image, false, ""};
        for (const QWidget* child : page->findChildren<QWidget*>()) {
            shot.previewShown = shot.previewShown ||
                                (child->property("qss").toString() == "contentStackedWidget" && child->isVisible());
        }
        if (const auto* note = page->findChild<QLabel*>("previewNote"); note != nullptr && note->isVisible()) {
            shot.note = note->text().toStdString();
        }
        return shot;
    }

    FileInfo file(const std::string& name, const std::string& bytes) const {
        testsupport::writeFile(temp_.path() / "documents" / name, bytes);
        return FileInfo("", (temp_.path() / "documents" / name).string());
    }

    testsupport::TempDir temp_;
    fs::path folder_ = screenshotFolder(temp_.path());
    boost::shared_ptr<crypto::ICertificate> certificate_;

private:
    std::optional<EditionStyle> style_;
};

// Each page as the person sees it; beside a preview that shows less than the document (its first mebibyte, or only
// its details), the page says how much of how much.
TEST_F(DocumentScreenshots, DocumentPages) {
    const Shot text = shoot("text", file("Договор поставки.txt",
                                         "Договор поставки № 17\n\nПоставщик обязуется передать "
                                         "Покупателю товар в срок до 1 июля.\nОплата в течение пяти "
                                         "банковских дней.\n"));

    const std::string statement =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Заявление xmlns=\"urn:example:statement\">\n"
        "  <Заявитель>Иванов Иван Иванович</Заявитель>\n  <Данные Id=\"signed\">\n"
        "    <Сумма>1500.00</Сумма>\n  </Данные>\n</Заявление>\n";
    const Shot xml = shoot("xml-highlight", file("Заявление.xml", statement), {"", "", "", "", "signed", "", "", {}});
    EXPECT_GT(pixelsNear(xml.image, QColor("#32A1FD")), 200) << "the signed element is painted";
    EXPECT_EQ(pixelsNear(text.image, QColor("#32A1FD")), 0);

    std::string payments;
    for (int row = 1; payments.size() < 3 * 1024 * 1024 + 512 * 1024; ++row) {
        payments += "Платёж № " + std::to_string(row) + ": 1 000 руб., получатель ООО «Ромашка»\n";
    }
    const Shot cut = shoot("text-cut", file("Реестр платежей.txt", payments));
    EXPECT_EQ(cut.note, "Показан первый 1 МБ из 3,5 МБ.\nПодписывается весь документ.");
    EXPECT_GT(cut.image.height(), text.image.height()) << "no room for the note";

    QImage picture(300, 120, QImage::Format_RGB32);
    picture.fill(QColor("#2E8B57"));
    QPainter(&picture).fillRect(100, 30, 100, 60, QColor("#F5C400"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const Shot image = shoot("image", file("Печать.png", png.toStdString()));
    EXPECT_GT(pixelsNear(image.image, QColor("#F5C400")), 4000) << "the picture is shown";

    const Shot unsupported = shoot("unsupported", file("Счёт.pdf", "%PDF-1.4\n"));
    const std::string large = (temp_.path() / "documents" / "Реестр.xml").string();
    testsupport::writeFile(large, "");
    fs::resize_file(large, 60 * 1024 * 1024);
    const Shot tooLarge = shoot("too-large", FileInfo("", large));
    for (const Shot* shown : {&text, &xml, &cut, &image}) {
        EXPECT_TRUE(shown->previewShown);
    }
    EXPECT_TRUE(text.note.empty());
    EXPECT_TRUE(image.note.empty());
    EXPECT_FALSE(unsupported.previewShown);
    EXPECT_EQ(unsupported.note, "Содержимое не показано (0 Б из 9 Б).\nПодписывается весь документ.");
    EXPECT_FALSE(tooLarge.previewShown);
    EXPECT_EQ(tooLarge.note, "Содержимое не показано (0 Б из 60 МБ).\nПодписывается весь документ.");
}

}  // namespace
}  // namespace korvo::plugin::signing_test
