// The signing dialog of the configured edition with its real widgets (the suite runs once per edition): a named
// certificate, one chosen from the menu, candidates still loading, none at all, an expired one, several documents,
// the cancel confirmation, signing with a fake signer (success, failure, the token box), names shown as written, and
// the designed sizes with no text cut. Pictures of each state go to a temporary folder, or to docs/screenshots of the
// tree with KORVO_UPDATE_SCREENSHOTS=1:
//   KORVO_UPDATE_SCREENSHOTS=1 build/test/tests/signing/signing-suite/signing_tests --gtest_filter='SigningDialog*'
//   KORVO_TEST_EDITION=tavrin.plugin KORVO_UPDATE_SCREENSHOTS=1 ... (the same for the second edition)
#include "signing_dialog_fixture.h"

#include "process/crypto_exception.h"
#include "ui/gui_registry.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLineEdit>
#include <QTextDocument>

namespace korvo::plugin::signing_test {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The sizes each edition is designed with, the main edition's page as the fonts the host ships need it: the collapsed
// and expanded page, the preview's height, the widest picture shown as it is, the document list, the hash field and
// the room between a page's actions.
struct Designed {
    QSize page;
    int expanded;
    int preview;
    int pictureLimit;
    int list;
    int hashField;
    int actionSpacing;
};

const Designed& designed() {
    static const Designed main{{365, 100}, 242, 135, 324, 375, 274, 16};
    static const Designed second{{351, 100}, 210, 120, 272, 365, 260, 10};
    return secondEdition() ? second : main;
}

// A message box keeps its text and buttons off its edges.
void expectRoomAround(const QMessageBox& box) {
    const QRect inside = box.rect().adjusted(6, 6, -6, -6);
    for (QWidget* part : box.findChildren<QWidget*>()) {
        if (part->isVisible() &&
            (qobject_cast<QLabel*>(part) != nullptr || qobject_cast<QPushButton*>(part) != nullptr)) {
            const QRect where(part->mapTo(&box, QPoint(0, 0)), part->size());
            EXPECT_TRUE(inside.contains(where))
                << part->metaObject()->className() << " at (" << where.x() << ", " << where.y() << ") " << where.width()
                << " x " << where.height() << " in " << box.width() << " x " << box.height();
        }
    }
}

TEST_F(SigningDialog, NamedCertificateOpensReadyAndNeverListsCandidates) {
    loading.open();
    VisualizationDialog& dialog = open(params({text}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    EXPECT_EQ(dialog.windowTitle().toStdString(), ui::GuiRegistry::instance().impl->name());
    EXPECT_EQ(dialog.size(), QSize(680, 576));
    EXPECT_TRUE(shown("showCertificateFrame"));
    EXPECT_TRUE(shown("signatureOptionsFrame"));
    EXPECT_FALSE(shown("selectCertificateFrame"));
    EXPECT_TRUE(waitUntil([&] { return button("signButton")->isEnabled(); }));
    EXPECT_EQ(button("changeCertificateButton"), nullptr) << "a named certificate cannot be replaced";

    QTextDocument owner;
    owner.setHtml(child<QLabel>("ownerLabel")->text());
    EXPECT_TRUE(owner.toPlainText().remove(QChar(0x200B)).contains("Иванов Иван Иванович"));
    EXPECT_EQ(child<QLabel>("serialNumberLabel")->text().remove(QChar(0x200B)), "A00201")
        << "most significant byte first";
    EXPECT_FALSE(child<QLabel>("validityLabel")->text().isEmpty());
    EXPECT_EQ(child<QLineEdit>("hashAlgorithmEdit")->text(), "1.2.643.7.1.1.2.2");
    EXPECT_EQ(child<QLineEdit>("hashAlgorithmEdit")->width(), designed().hashField);
    EXPECT_EQ(child<QListWidget>("documentList")->width(), designed().list);
    shoot(dialog, "certificate-named");

    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
    EXPECT_EQ(sourceCalls.load(), 0);
    EXPECT_EQ(dialog.certificateMenu()->certificateList()->count(), 0);
}

TEST_F(SigningDialog, WithoutCertificateTheUserChoosesOneFromTheMenu) {
    VisualizationDialog& dialog = open(params({text}, false));
    EXPECT_FALSE(button("signButton")->isEnabled());
    EXPECT_TRUE(shown("selectCertificateFrame"));
    EXPECT_FALSE(shown("showCertificateFrame"));
    EXPECT_FALSE(shown("signatureOptionsFrame"));
    waitUntilInputTaken();
    EXPECT_EQ(button("chooseCertificateButton")->isEnabled(), edition().chooseCertificate);
    EXPECT_EQ(button("chooseCertificateButton")->isEnabled(), !secondEdition());
    // Disabled, "Choose certificate" looks so.
    QPushButton* choose = button("chooseCertificateButton");
    const bool enabled = choose->isEnabled();
    choose->setEnabled(true);
    const QImage asEnabled = choose->grab().toImage();
    choose->setEnabled(false);
    EXPECT_NE(choose->grab().toImage(), asEnabled) << "a disabled \"Choose certificate\" looks enabled";
    choose->setEnabled(enabled);
    ASSERT_TRUE(waitUntil([&] { return sourceCalls.load() == 1; })) << "the candidates are listed at once";
    EXPECT_EQ(dialog.certificateMenu()->currentIndex(), 0) << "the busy page while the candidates load";
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    shoot(dialog, "choosing");
    shootMenu(dialog, "candidates-loading");

    loading.open();
    waitForMenu();
    EXPECT_EQ(dialog.certificateMenu()->certificateListStack()->currentIndex(), 1);
    shootMenu(dialog, "candidates");
    // The search field's margins leave a whole line of text inside it.
    const QLineEdit* search = dialog.certificateMenu()->searchField();
    EXPECT_GE(search->contentsRect().height(), search->fontMetrics().height());

    // Row -1 (the menu resets its row when it pops up) changes nothing.
    dialog.onCertificateMenuTriggered(-1);
    EXPECT_EQ(dialog.certificate(), nullptr);
    EXPECT_FALSE(button("signButton")->isEnabled());

    const int row = rowOf("71");
    ASSERT_GE(row, 0);
    dialog.certificateMenu()->certificateList()->setCurrentRow(row);
    ASSERT_NE(dialog.certificate(), nullptr);
    EXPECT_EQ(dialog.certificate()->serialNumber(), "71");
    EXPECT_TRUE(waitUntil([&] { return button("signButton")->isEnabled(); }));
    EXPECT_TRUE(shown("showCertificateFrame"));
    EXPECT_FALSE(shown("selectCertificateFrame"));
    ASSERT_NE(button("changeCertificateButton"), nullptr);
    EXPECT_EQ(child<QLineEdit>("hashAlgorithmEdit")->text(), "1.2.643.7.1.1.2.3");
    shoot(dialog, "certificate-chosen");
}

TEST_F(SigningDialog, NoCandidatesShowTheNote) {
    token.certificatesOf.clear();
    inMy.clear();
    loading.open();
    VisualizationDialog& dialog = open(params({text}, false));
    waitForMenu();
    EXPECT_EQ(dialog.certificateMenu()->certificateListStack()->currentIndex(), 0);
    EXPECT_EQ(dialog.certificateMenu()->certificateList()->count(), 0);
    EXPECT_FALSE(button("signButton")->isEnabled());
    shootMenu(dialog, "no-candidates");
    // The note is read whole: nothing of it runs past the menu's fixed width or below the label.
    const auto* note = qobject_cast<QLabel*>(dialog.certificateMenu()->certificateListStack()->widget(0));
    ASSERT_NE(note, nullptr);
    EXPECT_LE(note->minimumSizeHint().width(), note->width());
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
}

TEST_F(SigningDialog, AnExpiredCandidateIsMarkedAndShowsItsValidity) {
    loading.open();
    VisualizationDialog& dialog = open(params({text}, false));
    waitForMenu();
    const int row = rowOf("72");
    ASSERT_GE(row, 0);
    const auto& data = dialog.certificateMenu()->certificates()[static_cast<std::size_t>(row)];
    QTextDocument label;
    label.setHtml(QString::fromStdString(data.label));
    EXPECT_TRUE(label.toPlainText().contains(QObject::tr("Certificate has expired")));
    shootMenu(dialog, "expired-candidate");

    dialog.certificateMenu()->certificateList()->setCurrentRow(row);
    ASSERT_NE(dialog.certificate(), nullptr);
    EXPECT_EQ(child<QLabel>("validityLabel")->text().toStdString(), ui::internal::period(dialog.certificate()));
    EXPECT_TRUE(waitUntil([&] { return button("signButton")->isEnabled(); }));
    shoot(dialog, "expired-chosen");
}

TEST_F(SigningDialog, DocumentPagesFollowTheirCount) {
    loading.open();
    const struct {
        std::vector<fs::path> files;
        bool expandedFirst;
    } cases[] = {{{text}, true}, {{text, xml, pdf}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.size());
        VisualizationDialog& dialog = open(params(c.files, true));
        auto* list = child<QListWidget>("documentList");
        ASSERT_EQ(list->count(), static_cast<int>(c.files.size()));
        ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
        for (int row = 0; row < list->count(); ++row) {
            QWidget* page = list->itemWidget(list->item(row));
            const bool expanded = row == 0 && c.expandedFirst;
            // A document shown as its details only (the PDF) says so under them, in room of its own.
            const auto* note = page->findChild<QLabel*>("previewNote");
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(!note->isHidden(), c.files[static_cast<std::size_t>(row)] == pdf);
            const int noteRoom = note->isHidden() ? 0 : note->sizeHint().height() + 2;
            EXPECT_TRUE(waitUntil([&] {
                return page->height() == (expanded ? designed().expanded : designed().page.height()) + noteRoom;
            })) << "row "
                << row << " height " << page->height();
            EXPECT_EQ(page->width(), designed().page.width());
            auto* content = page->findChild<QStackedWidget*>();
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->maximumHeight(), designed().preview);
        }
        if (c.files.size() > 1) {
            // As the user finds it a moment later, "Sign files" offered.
            EXPECT_TRUE(waitUntil([&] { return button("signButton")->isEnabled(); }));
            shoot(dialog, "several-documents");
        }
    }
}

TEST_F(SigningDialog, CancelAsksAndRejectsOnlyOnYes) {
    loading.open();
    VisualizationDialog& dialog = open(params({text}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    waitUntilInputTaken();
    {
        QImage picture;
        BoxAnswer no([&](QMessageBox& box) {
            picture = shoot(box, "cancel-confirmation");
            expectRoomAround(box);
            EXPECT_EQ(box.windowTitle(), dialog.windowTitle());
            EXPECT_FALSE(button("cancelButton")->isEnabled()) << "no second confirmation meanwhile";
            box.button(QMessageBox::No)->click();
        });
        button("cancelButton")->click();
        EXPECT_TRUE(no.answered());
        EXPECT_EQ(no.text(), "Отменить подписание файлов?");
        EXPECT_FALSE(picture.isNull());
    }
    EXPECT_EQ(result, -1) << "No leaves the dialog as it was";
    EXPECT_TRUE(dialog.isVisible());
    // Active again once the confirmation has gone (a window manager gives it back the activation), the window takes
    // input a moment later.
    dialog.activateWindow();
    waitUntilInputTaken();
    EXPECT_TRUE(button("cancelButton")->isEnabled());

    BoxAnswer yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    button("cancelButton")->click();
    EXPECT_TRUE(yes.answered());
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(message->method.result.empty());
    EXPECT_EQ(signCalls.load(), 0);
}

TEST_F(SigningDialog, SigningWritesTheResultAndClosesByItself) {
    loading.open();
    VisualizationDialog& dialog = open(params({text, xml}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    clickSign();
    EXPECT_FALSE(button("signButton")->isEnabled());
    EXPECT_EQ(button("cancelButton")->isEnabled(), edition().cancelWhileSigning);
    ASSERT_TRUE(waitUntil([&] { return signCalls.load() == 1; }));
    shoot(dialog, "signing");
    if (!edition().cancelWhileSigning) {
        // Closing the window while the signature is made is ignored.
        dialog.close();
        EXPECT_EQ(result, -1);
    }
    // The dialog starts its closing delay as it shows the overlay.
    const EventClock overlayShown([](QObject* watched, QEvent* event) {
        return event->type() == QEvent::Show && watched->objectName() == "signedOverlay";
    });
    signing.open();
    ASSERT_TRUE(waitUntil([&] { return dialog.findChild<QWidget*>("signedOverlay") != nullptr; }));
    EXPECT_EQ(message->method.result, "[{\"path\":\"signed.sig\"}]");
    EXPECT_TRUE(message->error.empty());
    EXPECT_EQ(signedWith, named);
    EXPECT_EQ(signedProvider, "request provider") << "a named certificate signs through the request's provider";
    shoot(dialog, "signed");
    EXPECT_EQ(result, -1);
    ASSERT_TRUE(waitUntil([&] { return result != -1; }, std::chrono::seconds(10)));
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(overlayShown.last.has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - *overlayShown.last, std::chrono::milliseconds(1500))
        << "shown for a while";
}

TEST_F(SigningDialog, AChosenRowDecidesTheProvider) {
    loading.open();
    signing.open();
    const struct {
        const char* serial;
        std::string provider;
    } cases[] = {{"71", ""}, {"70", "Rutoken ECP 0A1B"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        VisualizationDialog& dialog = open(params({text}, false));
        waitForMenu();
        dialog.certificateMenu()->certificateList()->setCurrentRow(rowOf(c.serial));
        clickSign();
        ASSERT_TRUE(waitUntil([&] { return !message->method.result.empty(); }));
        EXPECT_EQ(signedWith->serialNumber(), c.serial);
        EXPECT_EQ(signedProvider, c.provider);
    }
}

TEST_F(SigningDialog, ASigningErrorGoesIntoTheReplyAndTheTokenBoxNamesTheToken) {
    loading.open();
    signing.open();
    const struct {
        CryptoErrors code;
        bool tokenProvider;
        const char* reason;  // in the second edition's box; none: no box
    } cases[] = {
        {CryptoErrors::CertificateNotInStore, true, "нет сертификата,<br/>подходящего для подписания файлов"},
        {CryptoErrors::PrivateKeyNotFound, true, "нет ключа электронной подписи<br/>от вашего сертификата"},
        {CryptoErrors::CertificateNotInStore, false, nullptr},
        {CryptoErrors::CertificateNotFound, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        signError = std::make_exception_ptr(CryptoException(c.code));
        SigningParams p = params({text}, true);
        if (c.tokenProvider) {
            p.provider = tokenProvider;
        }
        VisualizationDialog& dialog = open(p);
        const bool box = c.reason != nullptr && edition().tokenErrorBox;
        std::unique_ptr<BoxAnswer> answer;
        QImage picture;
        if (box) {
            answer = std::make_unique<BoxAnswer>([&](QMessageBox& b) {
                picture = shoot(b, "token-error");
                expectRoomAround(b);
                b.button(QMessageBox::Ok)->click();
            });
        }
        result = -1;
        clickSign();
        ASSERT_TRUE(waitUntil([&] { return result != -1; })) << "a failed signature closes the dialog";
        EXPECT_EQ(result, 1) << "the error is the reply, not a cancel";
        EXPECT_EQ(message->code, std::to_string(static_cast<int>(c.code)));
        EXPECT_FALSE(message->error.empty());
        EXPECT_TRUE(message->method.result.empty());
        if (box) {
            ASSERT_TRUE(answer->answered());
            // The token's texts are shown as written.
            QTextDocument shown;
            shown.setHtml(answer->text());
            EXPECT_TRUE(shown.toPlainText().contains("На Rutoken <ECP> (S/N 0A1B)"));
            EXPECT_TRUE(answer->text().contains(QString::fromUtf8(c.reason)));
        } else {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                EXPECT_FALSE(qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible());
            }
        }
        (void)dialog;
    }
}

TEST_F(SigningDialog, CancelWhileSigningWaitsForTheJobAndDropsItsResult) {
    if (!edition().cancelWhileSigning) {
        GTEST_SKIP() << "this edition keeps Cancel disabled while signing";
    }
    loading.open();
    VisualizationDialog& dialog = open(params({text}, true));
    clickSign();
    ASSERT_TRUE(waitUntil([&] { return signCalls.load() == 1; }));
    // The signature finishes while the window waits, hidden, for it.
    QTimer::singleShot(300, [this] { signing.open(); });
    BoxAnswer yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    button("cancelButton")->click();
    EXPECT_TRUE(yes.answered());
    EXPECT_FALSE(dialog.isVisible()) << "hidden at once";
    ASSERT_TRUE(waitUntil([&] { return result != -1; })) << "ends once the signature is over";
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(message->method.result.empty()) << "a result after the cancel is not written";
}

// Names from the request, the certificates and the tokens are shown as written: no label or tooltip of the dialog,
// its pages or its menu takes them for markup (which could make Qt read local files named in it).
TEST_F(SigningDialog, NamesAreNeverMarkup) {
    loading.open();
    const fs::path named = temp.path() / "<b>договор</b>.<b>x";
    testsupport::writeFile(named, "text");
    for (const auto& certificate : inMy) {
        boost::static_pointer_cast<NamedCertificate>(certificate)->containerName = std::wstring(L"<b>key</b>");
    }
    VisualizationDialog& dialog = open(params({named, text}, false));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    waitForMenu();
    const auto check = [](const QString& text, bool plain, const QString& where) {
        if (text.contains("<b>")) {
            EXPECT_TRUE(plain || !Qt::mightBeRichText(text)) << where.toStdString() << ": " << text.toStdString();
        }
    };
    const QList<QWidget*> children = dialog.findChildren<QWidget*>();
    std::vector<QWidget*> widgets(children.begin(), children.end());
    for (QWidget* widget : dialog.popupMenu()->findChildren<QWidget*>()) {
        widgets.push_back(widget);
    }
    int seen = 0;
    for (QWidget* widget : widgets) {
        const QString where = widget->metaObject()->className();
        check(widget->toolTip(), false, where + " tooltip");
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            check(label->text(), label->textFormat() == Qt::PlainText, where);
            seen += label->text().contains("<b>") ? 1 : 0;
        }
        if (auto* list = qobject_cast<QListWidget*>(widget)) {
            for (int row = 0; row < list->count(); ++row) {
                check(list->item(row)->data(Qt::ToolTipRole).toString(), false, where + " row tooltip");
            }
        }
    }
    if (!secondEdition()) {
        EXPECT_GT(seen, 0) << "the details line holds the name's extension";
    }
}

// The window, its list and fields and its pages have the sizes the editions are designed with.
TEST_F(SigningDialog, SizesAreTheDesignedOnes) {
    loading.open();
    VisualizationDialog& dialog = open(params({text, xml}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    EXPECT_EQ(dialog.size(), QSize(680, 576));
    EXPECT_EQ(child<QListWidget>("documentList")->width(), designed().list);
    EXPECT_EQ(child<QLineEdit>("hashAlgorithmEdit")->width(), designed().hashField);
    for (ui::DocumentItemWidget* page : pages()) {
        EXPECT_EQ(page->size(), designed().page);
        auto* open = page->findChild<QPushButton*>("openFileButton");
        ASSERT_NE(open, nullptr);
        for (QBoxLayout* layout : page->findChildren<QBoxLayout*>()) {
            if (layout->indexOf(open) >= 0) {
                EXPECT_EQ(layout->spacing(), designed().actionSpacing);
            }
        }
    }
}

// With the host's Russian translation no text of the window, its pages or its menu is cut: every visible button and
// every label that does not wrap has the room its text needs.
TEST_F(SigningDialog, NoTextIsCutOff) {
    loading.open();
    VisualizationDialog& dialog = open(params({text, pdf}, false));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    waitForMenu();
    dialog.certificateMenu()->certificateList()->setCurrentRow(rowOf("71"));
    QTimer::singleShot(200, [&] {
        std::vector<QWidget*> widgets;
        for (QWidget* widget : dialog.findChildren<QWidget*>()) {
            widgets.push_back(widget);
        }
        for (QWidget* widget : dialog.popupMenu()->findChildren<QWidget*>()) {
            widgets.push_back(widget);
        }
        for (QWidget* widget : widgets) {
            if (!widget->isVisible()) {
                continue;
            }
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                if (!label->wordWrap() && label->pixmap(Qt::ReturnByValue).isNull() && label->movie() == nullptr) {
                    EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
                }
            }
        }
        dialog.popupMenu()->hide();
    });
    dialog.onChangeCertificateButtonClick();
}

// The hidden "View" button answers, as the certificate viewer it stands for, that viewing is not supported.
TEST_F(SigningDialog, TheHiddenViewButtonSaysViewingIsNotSupported) {
    loading.open();
    VisualizationDialog& dialog = open(params({text}, true));
    QPushButton* view = nullptr;
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == QObject::tr("View")) {
            view = candidate;
        }
    }
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isVisible());
    BoxAnswer ok([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
    view->click();
    EXPECT_TRUE(ok.answered());
    EXPECT_EQ(ok.text(), QObject::tr("certificate view is not supported"));
}

// "Change Certificate", then "Update list" that finds fewer certificates: signing still uses the chosen one, with the
// provider of the row it was chosen from.
TEST_F(SigningDialog, AnUpdatedListWithFewerRowsKeepsTheChoice) {
    loading.open();
    signing.open();
    VisualizationDialog& dialog = open(params({text}, false));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    waitForMenu();
    const int row = rowOf("71");
    ASSERT_GT(row, 0);
    dialog.certificateMenu()->certificateList()->setCurrentRow(row);
    ASSERT_NE(dialog.certificate(), nullptr);
    token.certificatesOf.clear();
    inMy.clear();
    dialog.certificateMenu()->onUpdateCertificatesButtonClick();
    waitForMenu();
    ASSERT_TRUE(dialog.certificateMenu()->certificates().empty());
    clickSign();
    ASSERT_TRUE(waitUntil([&] { return !message->method.result.empty(); }));
    EXPECT_EQ(signedWith->serialNumber(), "71");
    EXPECT_EQ(signedProvider, "") << "a certificate of \"my\" signs where its key lives";
}

}  // namespace
}  // namespace korvo::plugin::signing_test
