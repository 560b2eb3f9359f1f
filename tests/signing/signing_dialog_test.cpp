// The signing dialog of the configured edition with its real widgets (the suite runs once per edition): a named
// certificate, one chosen from the menu, candidates still loading, none at all, an expired one, several documents,
// the cancel confirmation, signing with a fake signer (success, failure, the token box), a document that cannot be
// shown, and the agent that shows the dialog for a worker thread. Pictures of each state go to a temporary folder,
// or to docs/screenshots of the tree with KORVO_UPDATE_SCREENSHOTS=1:
//   KORVO_UPDATE_SCREENSHOTS=1 build/test/tests/signing/signing-suite/signing_tests --gtest_filter='SigningDialog*'
//   KORVO_TEST_EDITION=tavrin.plugin KORVO_UPDATE_SCREENSHOTS=1 ... (the same for the second edition)
#include "signing_support.h"

#include "crypto_core/device.h"
#include "error_record/crypto_exception.h"
#include "error_record/exception.h"
#include "shared/message.h"
#include "signing/certificate_menu.h"
#include "signing/edition_pages.h"
#include "signing/sign_agent.h"
#include "signing/visualization_dialog.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "ui/gui_registry.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace korvo::plugin::signing_test {
namespace {

namespace fs = boost::filesystem;
using boost::posix_time::ptime;
using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using ui::DialogEdition;
using ui::SigningParams;
using ui::VisualizationDialog;

const ptime dialogNow = boost::posix_time::second_clock::universal_time();

bool secondEdition() {
    return ui::GuiRegistry::instance().isSecondEdition();
}

const DialogEdition& edition() {
    return DialogEdition::of(ui::GuiRegistry::instance().impl->category());
}

// A gate a fake source or signer waits at until the test opens it (with a deadline, so nothing hangs).
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Acts on the first visible message box that opens (from a timer, since the box runs its own loop); fails the test
// when none opens before the deadline.
class BoxAnswer : public QObject {
public:
    explicit BoxAnswer(std::function<void(QMessageBox&)> act) : act_(std::move(act)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
        started_ = std::chrono::steady_clock::now();
    }
    ~BoxAnswer() override { timer_.stop(); }
    bool answered() const { return answered_; }
    QString text() const { return text_; }

private:
    void poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->isVisible()) {
                timer_.stop();
                answered_ = true;
                text_ = box->text();
                act_(*box);
                return;
            }
        }
        if (std::chrono::steady_clock::now() - started_ > std::chrono::seconds(20)) {
            timer_.stop();
            ADD_FAILURE() << "no message box opened";
        }
    }

    std::function<void(QMessageBox&)> act_;
    QTimer timer_;
    std::chrono::steady_clock::time_point started_;
    bool answered_ = false;
    QString text_;
};

class SigningDialog : public ::testing::Test {
protected:
    void SetUp() override {
        style_.emplace();
        ASSERT_TRUE(style_->loaded()) << "the edition's style sheet cannot be read";

        named = namedCertificate("0102A0", {L"Иванов Иван Иванович", L"Иванов", L"Иван Иванович"}, dialogNow);
        named->hashAlgorithmOid = "1.2.643.7.1.1.2.2";
        named->rawBytes = "certificate bytes";
        named->serial = std::string("\x01\x02\xA0", 3);

        device = tokenDevice(token, 1, "Rutoken ECP", "0A1B", "Рутокен ЭЦП");
        auto onToken = namedCertificate("70", {L"Токенов Тимур", L"", L""}, dialogNow);
        onToken->hashAlgorithmOid = "1.2.643.7.1.1.2.2";
        token.certificatesOf[1] = {onToken};
        token.containerOf["70"] = L"token-key";
        auto inMyStore = namedCertificate("71", {L"Петрова Мария", L"", L""}, dialogNow);
        inMyStore->containerName = L"key-71";
        inMyStore->hashAlgorithmOid = "1.2.643.7.1.1.2.3";
        inMy.insert(inMyStore);
        auto expired = namedCertificate("72", {L"Сидоров Просроченный", L"", L""}, dialogNow);
        expired->validFrom = dialogNow - boost::posix_time::hours(24 * 400);
        expired->validTo = dialogNow - boost::posix_time::hours(24);
        expired->containerName = L"key-72";
        inMy.insert(expired);

        text = temp.path() / "договор поставки.txt";
        testsupport::writeFile(text, "Договор поставки №1\nСтороны согласились.\n");
        xml = temp.path() / "request.xml";
        testsupport::writeFile(xml, "<?xml version=\"1.0\"?>\n<request><id>1</id><body>payload</body></request>\n");
        pdf = temp.path() / "scan.pdf";
        testsupport::writeFile(pdf, "%PDF-1.4 not really a pdf");
    }

    void TearDown() override {
        dialog_.reset();
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)) << "a job outlived its dialog";
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
        style_.reset();
    }

    SigningParams params(std::vector<fs::path> files, bool withCertificate) {
        SigningParams p;
        p.message = boost::make_shared<format::Message>();
        for (const fs::path& file : files) {
            FileInfo record;
            record.path = file.string();
            p.documents.push_back({record, "detached"});
        }
        if (withCertificate) {
            p.certificate = named;
        }
        p.provider = "request provider";
        p.sources.providers = [] { return std::set<boost::shared_ptr<crypto::IProvider>>(); };
        p.sources.devices = [this] {
            ++sourceCalls;
            loading.wait();
            return std::set<boost::shared_ptr<cryptoki::Device>>{device};
        };
        p.sources.registryCertificates = [this] { return inMy; };
        p.sources.providerStores = [] { return std::set<boost::shared_ptr<crypto::ICertificateStore>>(); };
        p.sign = [this](const CertificatePtr& certificate, const std::string& provider) -> std::string {
            signedWith = certificate;
            signedProvider = provider;
            ++signCalls;
            signing.wait();
            if (signError) {
                std::rethrow_exception(signError);
            }
            return "[{\"path\":\"signed.sig\"}]";
        };
        p.hash = [](const CertificatePtr& certificate, const FileInfo& file) {
            return certificate->hashAlgorithm() + ":" + fs::path(file.path).filename().string();
        };
        p.token = [this](const std::string& provider) -> boost::optional<ui::SigningToken> {
            if (provider == tokenProvider) {
                return ui::SigningToken{"Rutoken <ECP>", "0A1B"};
            }
            return boost::none;
        };
        return p;
    }

    VisualizationDialog& open(const SigningParams& p) {
        message = p.message;
        dialog_ = ui::createVisualizationDialog(p);
        QObject::connect(dialog_.get(), &ui::Dialog::finished, [this](int code) { result = code; });
        dialog_->show();
        return *dialog_;
    }

    template <class W>
    W* child(const char* name) {
        return dialog_->findChild<W*>(name);
    }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    bool shown(const char* name) { return child<QWidget>(name)->isVisible(); }

    // Every page has its document's details.
    bool pagesFilled() {
        auto* list = child<QListWidget>("documentList");
        for (int row = 0; row < list->count(); ++row) {
            auto* page = qobject_cast<QStackedWidget*>(list->itemWidget(list->item(row)));
            if (page == nullptr || page->currentIndex() != 1) {
                return false;
            }
        }
        return true;
    }

    void waitForMenu() {
        ASSERT_TRUE(waitUntil([&] { return dialog_->certificateMenu()->currentIndex() == 1; }))
            << "the candidates never arrived";
    }

    int rowOf(const char* serial) {
        const auto& rows = dialog_->certificateMenu()->certificates();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].certificate->serialNumber() == serial) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // The picture of a widget, saved under the edition's name and the state's.
    QImage shoot(QWidget& widget, const std::string& state) {
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        const QImage image = widget.grab().toImage();
        const std::string name =
            std::string("signing-dialog-") + (secondEdition() ? "tavrin" : "korvo") + "-" + state + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString((screenshotFolder(temp.path()) / name).string())));
        return image;
    }

    // The certificate menu as it pops up under the dialog, saved like shoot().
    QImage shootMenu(VisualizationDialog& dialog, const std::string& state) {
        QImage image;
        QTimer::singleShot(200, [&] {
            image = shoot(*dialog.popupMenu(), state);
            dialog.popupMenu()->hide();
        });
        dialog.onSelectCertificateButtonClick();
        EXPECT_FALSE(image.isNull()) << "the menu never popped up";
        return image;
    }

    testsupport::TempDir temp;
    fs::path text;
    fs::path xml;
    fs::path pdf;
    boost::shared_ptr<NamedCertificate> named;
    FakeToken token;
    boost::shared_ptr<cryptoki::Device> device;
    std::set<CertificatePtr> inMy;
    std::atomic<int> sourceCalls{0};
    Gate loading;
    Gate signing;
    std::atomic<int> signCalls{0};
    CertificatePtr signedWith;
    std::string signedProvider;
    std::exception_ptr signError;
    std::string tokenProvider = "Rutoken ECP 0A1B";
    boost::shared_ptr<format::Message> message;
    int result = -1;

private:
    std::unique_ptr<VisualizationDialog> dialog_;
    std::optional<EditionStyle> style_;
};

TEST_F(SigningDialog, NamedCertificateOpensReadyAndNeverListsCandidates) {
    loading.open();
    VisualizationDialog& dialog = open(params({text}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    EXPECT_EQ(dialog.windowTitle().toStdString(), ui::GuiRegistry::instance().impl->name());
    EXPECT_EQ(dialog.size(), QSize(680, 576));
    EXPECT_TRUE(shown("showCertificateFrame"));
    EXPECT_TRUE(shown("signatureOptionsFrame"));
    EXPECT_FALSE(shown("selectCertificateFrame"));
    EXPECT_TRUE(button("signButton")->isEnabled());
    EXPECT_EQ(button("changeCertificateButton"), nullptr) << "a named certificate cannot be replaced";

    QTextDocument owner;
    owner.setHtml(child<QLabel>("ownerLabel")->text());
    EXPECT_TRUE(owner.toPlainText().remove(QChar(0x200B)).contains("Иванов Иван Иванович"));
    EXPECT_EQ(child<QLabel>("serialNumberLabel")->text().remove(QChar(0x200B)), "A00201")
        << "most significant byte first";
    EXPECT_FALSE(child<QLabel>("validityLabel")->text().isEmpty());
    EXPECT_EQ(child<QLineEdit>("hashAlgorithmEdit")->text(), "1.2.643.7.1.1.2.2");
    EXPECT_EQ(child<QLineEdit>("hashAlgorithmEdit")->width(), edition().hashFieldWidth);
    EXPECT_EQ(child<QListWidget>("documentList")->width(), edition().documentListWidth);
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
    EXPECT_EQ(button("chooseCertificateButton")->isEnabled(), edition().chooseCertificate);
    EXPECT_EQ(button("chooseCertificateButton")->isEnabled(), !secondEdition());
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
    EXPECT_TRUE(button("signButton")->isEnabled());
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
            EXPECT_TRUE(waitUntil([&] {
                return page->height() == (expanded ? edition().pageExpandedHeight : edition().pageSize.height());
            })) << "row "
                << row << " height " << page->height();
            EXPECT_EQ(page->width(), edition().pageSize.width());
        }
        if (c.files.size() > 1) {
            shoot(dialog, "several-documents");
        }
    }
}

TEST_F(SigningDialog, CancelAsksAndRejectsOnlyOnYes) {
    loading.open();
    VisualizationDialog& dialog = open(params({text}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    {
        QImage picture;
        BoxAnswer no([&](QMessageBox& box) {
            picture = shoot(box, "cancel-confirmation");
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
    button("signButton")->click();
    EXPECT_FALSE(button("signButton")->isEnabled());
    EXPECT_EQ(button("cancelButton")->isEnabled(), edition().cancelWhileSigning);
    ASSERT_TRUE(waitUntil([&] { return signCalls.load() == 1; }));
    shoot(dialog, "signing");
    if (!edition().cancelWhileSigning) {
        // Closing the window while the signature is made is ignored.
        dialog.close();
        EXPECT_EQ(result, -1);
    }
    signing.open();
    ASSERT_TRUE(waitUntil([&] { return dialog.findChild<QWidget*>("signedOverlay") != nullptr; }));
    EXPECT_EQ(message->method.result, "[{\"path\":\"signed.sig\"}]");
    EXPECT_TRUE(message->error.empty());
    EXPECT_EQ(signedWith, named);
    EXPECT_EQ(signedProvider, "request provider") << "a named certificate signs through the request's provider";
    shoot(dialog, "signed");
    EXPECT_EQ(result, -1);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return result != -1; }, std::chrono::seconds(10)));
    EXPECT_EQ(result, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500)) << "shown for a while";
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
        button("signButton")->click();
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
                b.button(QMessageBox::Ok)->click();
            });
        }
        result = -1;
        button("signButton")->click();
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
    button("signButton")->click();
    ASSERT_TRUE(waitUntil([&] { return signCalls.load() == 1; }));
    // The signature finishes while the window waits, hidden, for it.
    QTimer::singleShot(300, [this] { signing.open(); });
    BoxAnswer yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    button("cancelButton")->click();
    EXPECT_TRUE(yes.answered());
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(message->method.result.empty()) << "a result after the cancel is not written";
}

TEST_F(SigningDialog, ADocumentThatIsNoRegularFileEndsWithItsError) {
    loading.open();
    fs::create_directory(temp.path() / "folder.txt");
    open(params({temp.path() / "folder.txt"}, true));
    ASSERT_TRUE(waitUntil([&] { return result != -1; }));
    EXPECT_EQ(result, VisualizationDialog::documentFailed);
    EXPECT_EQ(message->code, "20009");
}

TEST_F(SigningDialog, CopyHashFollowsTheCertificate) {
    if (edition().page != DialogEdition::Page::compact) {
        GTEST_SKIP() << "this edition's page has no Copy hash";
    }
    loading.open();
    VisualizationDialog& dialog = open(params({text}, false));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    EXPECT_FALSE(button("copyHashButton")->isVisible());
    waitForMenu();
    dialog.certificateMenu()->certificateList()->setCurrentRow(rowOf("71"));
    ASSERT_TRUE(button("copyHashButton")->isVisible()) << "appears once a certificate is chosen";
    QApplication::clipboard()->clear();
    button("copyHashButton")->click();
    ASSERT_TRUE(waitUntil([] { return !QApplication::clipboard()->text().isEmpty(); }));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "1.2.643.7.1.1.2.3:" + text.filename().string());
}

// The agent: ui::sign blocks a worker thread until the dialog on the main thread has finished.
class SignAgent : public SigningDialog {
protected:
    // ui::sign on a worker thread while this thread runs the dialog; `drive` acts on the dialog once it shows.
    std::exception_ptr signOnWorker(const SigningParams& p, const std::function<void(VisualizationDialog&)>& drive) {
        std::atomic<bool> returned{false};
        std::exception_ptr error;
        std::thread worker([&] {
            try {
                ui::sign(p);
            } catch (...) {
                error = std::current_exception();
            }
            returned = true;
        });
        // The dialog runs its own loop inside the agent's event, so it is driven from a timer.
        bool driven = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<VisualizationDialog*>(widget);
                if (dialog != nullptr && dialog->isVisible() && !driven) {
                    driven = true;
                    poll.stop();
                    EXPECT_FALSE(returned.load()) << "the caller waits for the dialog";
                    drive(*dialog);
                    return;
                }
            }
        });
        poll.start(20);
        EXPECT_TRUE(waitUntil([&] { return returned.load(); })) << "ui::sign never returned";
        worker.join();
        return error;
    }

    static int code(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const exception::Exception& e) {
            return e.code().value();
        } catch (...) {
        }
        return -1;
    }
};

TEST_F(SignAgent, OutcomesReachTheCaller) {
    loading.open();
    signing.open();
    SigningParams accepted = params({text}, true);
    EXPECT_FALSE(signOnWorker(accepted, [](VisualizationDialog& d) {
        d.findChild<QPushButton*>("signButton")->click();
    })) << "an accepted dialog returns normally";
    EXPECT_EQ(accepted.message->method.result, "[{\"path\":\"signed.sig\"}]");

    SigningParams cancelled = params({text}, true);
    const std::exception_ptr cancel = signOnWorker(cancelled, [](VisualizationDialog& d) {
        BoxAnswer yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        d.findChild<QPushButton*>("cancelButton")->click();
    });
    EXPECT_EQ(code(cancel), 20003);
    EXPECT_TRUE(cancelled.message->method.result.empty());

    fs::create_directory(temp.path() / "folder.txt");
    SigningParams failed = params({temp.path() / "folder.txt"}, true);
    const std::exception_ptr page = signOnWorker(failed, [](VisualizationDialog&) {});
    EXPECT_EQ(code(page), 20022);
    EXPECT_EQ(failed.message->code, "20009") << "the page's own error is in the message";
}

TEST_F(SignAgent, OtherEventsAreLeftAlone) {
    ui::qt::SignAgent agent(params({text}, true));
    QEvent other(static_cast<QEvent::Type>(QEvent::User + 1));
    EXPECT_FALSE(agent.event(&other));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<VisualizationDialog*>(widget), nullptr);
    }
}

}  // namespace
}  // namespace korvo::plugin::signing_test
