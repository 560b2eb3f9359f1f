// The signing dialog of the configured edition with its real widgets (the suite runs once per edition): a named
// certificate, one chosen from the menu, candidates still loading, none at all, an expired one, several documents,
// the cancel confirmation, signing with a fake signer (success, failure, the token box), the delay before "Sign
// files" takes input, the files as the pages read them going to the signature, a document that cannot be shown, and
// the agent that shows the dialog for a worker thread. Pictures of each state go to a temporary folder, or to
// docs/screenshots of the tree with KORVO_UPDATE_SCREENSHOTS=1:
//   KORVO_UPDATE_SCREENSHOTS=1 build/test/tests/signing/signing-suite/signing_tests --gtest_filter='SigningDialog*'
//   KORVO_TEST_EDITION=tavrin.plugin KORVO_UPDATE_SCREENSHOTS=1 ... (the same for the second edition)
#include "signing_support.h"

#include "crypto_core/device.h"
#include "fake_auth_handle.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "process/request_client.h"
#include "process/token_turn.h"
#include "session/session.h"
#include "shared/cache.h"
#include "shared/message.h"
#include "signing/certificate_menu.h"
#include "signing/edition_pages.h"
#include "signing/sign_agent.h"
#include "signing/visualization_dialog.h"
#include "testsupport/error_code.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "ui/gui_registry.h"
#include "ui/login.h"
#include "ui/pin_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QtTest/QTest>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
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

// How long the calling thread has waited, ready, for a CPU: time a busy machine took from it, which says nothing of
// the code it runs. Zero where the kernel keeps no such count.
std::chrono::nanoseconds runQueueWait() {
    std::ifstream stat("/proc/thread-self/schedstat");
    unsigned long long onCpu = 0;
    unsigned long long ready = 0;
    return stat >> onCpu >> ready ? std::chrono::nanoseconds(ready) : std::chrono::nanoseconds::zero();
}

// A stopwatch for the calling thread that leaves out the time it waited for a CPU.
class OwnClock {
public:
    OwnClock() : wall_(std::chrono::steady_clock::now()), ready_(runQueueWait()) {}
    std::chrono::nanoseconds lap() {
        const auto wall = std::chrono::steady_clock::now();
        const auto ready = runQueueWait();
        const auto own = (wall - wall_) - (ready - ready_);
        wall_ = wall;
        ready_ = ready;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(own);
    }

private:
    std::chrono::steady_clock::time_point wall_;
    std::chrono::nanoseconds ready_;
};

// When something last happened to a widget, taken as its event is delivered, before the widget's own handler: the
// test's polling notices it later, and on a busy machine a delay measured from there comes out short.
class EventClock : public QObject {
public:
    using Happened = std::function<bool(QObject* watched, QEvent* event)>;
    explicit EventClock(Happened happened) : happened_(std::move(happened)) { qApp->installEventFilter(this); }
    ~EventClock() override { qApp->removeEventFilter(this); }
    EventClock(const EventClock&) = delete;
    EventClock& operator=(const EventClock&) = delete;

    std::optional<std::chrono::steady_clock::time_point> last;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (happened_(watched, event)) {
            last = std::chrono::steady_clock::now();
        }
        return false;
    }

private:
    Happened happened_;
};

// The moment a signing dialog (the test's one) became shown and active, as the dialog itself tells it.
EventClock::Happened dialogBecameActive() {
    return [active = false](QObject* watched, QEvent* event) mutable {
        const QEvent::Type type = event->type();
        auto* dialog = qobject_cast<VisualizationDialog*>(watched);
        if (dialog == nullptr || (type != QEvent::Show && type != QEvent::Hide && type != QEvent::ActivationChange)) {
            return false;
        }
        const bool now = dialog->isVisible() && dialog->isActiveWindow();
        const bool became = now && !active;
        active = now;
        return became;
    };
}

bool secondEdition() {
    return ui::GuiRegistry::instance().isSecondEdition();
}

const DialogEdition& edition() {
    return DialogEdition::of(ui::GuiRegistry::instance().impl->category());
}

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

// A gate a fake source or signer waits at until the test opens it (with a deadline, so nothing hangs).
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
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

class SigningDialog : public ::testing::Test {
protected:
    void SetUp() override {
        style_.emplace();
        ASSERT_TRUE(style_->loaded()) << "the edition's style sheet or the translation cannot be read";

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
        p.sign = [this](const CertificatePtr& certificate, const std::string& provider,
                        const KeptDocuments& shown) -> std::string {
            signedWith = certificate;
            signedProvider = provider;
            signedShown = shown;
            ++signCalls;
            signing.wait();
            if (signError) {
                std::rethrow_exception(signError);
            }
            return "[{\"path\":\"signed.sig\"}]";
        };
        p.hash = [](const CertificatePtr& certificate, const FileInfo& file, auto&&...) {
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

    // "Sign files", once it is offered.
    void clickSign() {
        ASSERT_TRUE(waitUntil([&] { return button("signButton")->isEnabled(); })) << "Sign files is never offered";
        button("signButton")->click();
    }

    // Destroys the dialog, as the agent does once it has finished.
    void destroyDialog() { dialog_.reset(); }

    // The dialog's pages, in list order.
    std::vector<ui::DocumentItemWidget*> pages() {
        std::vector<ui::DocumentItemWidget*> found;
        auto* list = child<QListWidget>("documentList");
        for (int row = 0; row < list->count(); ++row) {
            found.push_back(qobject_cast<ui::DocumentItemWidget*>(list->itemWidget(list->item(row))));
        }
        return found;
    }

    template <class W>
    W* child(const char* name) {
        return dialog_->findChild<W*>(name);
    }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    bool shown(const char* name) { return child<QWidget>(name)->isVisible(); }

    // Every page shows its document (with the preview a single document opens with).
    bool pagesFilled() { return dialog_->documentsShown(); }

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
    KeptDocuments signedShown;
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
            EXPECT_TRUE(waitUntil([&] {
                return page->height() == (expanded ? designed().expanded : designed().page.height());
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

// "Sign files" is offered only once every document is shown: until then a stray Return or Space signs nothing.
TEST_F(SigningDialog, SignFilesWaitsForEveryPage) {
    loading.open();
    signing.open();
    Gate pool;
    for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i) {
        QThreadPool::globalInstance()->start([&pool] { pool.wait(); });
    }
    VisualizationDialog& dialog = open(params({text, xml}, true));
    const auto built = [&] {
        const auto all = pages();
        return std::none_of(all.begin(), all.end(), [](auto* page) { return page == nullptr; });
    };
    ASSERT_TRUE(waitUntil(built));
    ASSERT_TRUE(waitForPendingEvents());
    QPushButton* sign = button("signButton");
    EXPECT_FALSE(sign->isEnabled());
    EXPECT_FALSE(sign->isDefault());
    EXPECT_NE(dialog.focusWidget(), sign);
    QTest::keyClick(sign, Qt::Key_Space);
    QTest::keyClick(&dialog, Qt::Key_Return);
    pool.open();
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    ASSERT_TRUE(waitUntil([&] { return sign->isEnabled(); }));
    EXPECT_TRUE(sign->isDefault());
    EXPECT_EQ(dialog.focusWidget(), sign);
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
    EXPECT_EQ(signCalls.load(), 0);
}

// "Sign files" takes no key press or click before its window has been active for the delay, again after the window
// was left; the repeats of a key held down from before it took input never press it, a new press does.
TEST_F(SigningDialog, SignFilesTakesInputOnlyOnceTheWindowHasBeenActiveForTheDelay) {
    using std::chrono::steady_clock;
    const auto delay = std::chrono::milliseconds(VisualizationDialog::inputDelayMs);
    // The timers' own slack.
    const auto atLeast = delay * 9 / 10;
    loading.open();
    signing.open();
    const EventClock activation(dialogBecameActive());
    VisualizationDialog& dialog = open(params({text}, true));
    ASSERT_TRUE(waitUntil([&] { return dialog.isActiveWindow(); }));
    ASSERT_TRUE(activation.last.has_value());
    auto active = *activation.last;
    QPushButton* sign = button("signButton");
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    if (steady_clock::now() - active < atLeast) {
        // A click and a key meant for what was there before the window showed.
        EXPECT_FALSE(sign->isEnabled());
        QTest::mouseClick(sign, Qt::LeftButton);
        QTest::keyClick(sign, Qt::Key_Return);
        QTest::keyClick(sign, Qt::Key_Space);
    }
    ASSERT_TRUE(waitUntil([&] { return sign->isEnabled(); })) << "an early click or key signed";
    EXPECT_GE(steady_clock::now() - active, atLeast);
    EXPECT_TRUE(sign->isDefault());
    EXPECT_EQ(dialog.focusWidget(), sign);

    // Another window takes the activation: nothing is taken until this one has been active again for the delay.
    QWidget other;
    other.setWindowTitle("other");
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !dialog.isActiveWindow(); }));
    EXPECT_FALSE(sign->isEnabled());
    other.hide();
    dialog.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return dialog.isActiveWindow(); }));
    active = *activation.last;
    EXPECT_FALSE(sign->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return sign->isEnabled(); }));
    EXPECT_GE(steady_clock::now() - active, atLeast);

    // Return held down since before: its repeats, a release and a press of one time each, press nothing, also a pair
    // the system did not mark as a repeat; the window holds back its input while they come.
    const struct {
        QEvent::Type type;
        unsigned long time;
        bool marked;
    } held[] = {{QEvent::KeyRelease, 5000, true}, {QEvent::KeyPress, 5000, true},    {QEvent::KeyRelease, 5040, true},
                {QEvent::KeyPress, 5040, true},   {QEvent::KeyRelease, 5080, false}, {QEvent::KeyPress, 5080, false},
                {QEvent::KeyRelease, 5120, true}, {QEvent::KeyPress, 5120, true}};
    for (const auto& event : held) {
        QKeyEvent key(event.type, Qt::Key_Return, Qt::NoModifier, QString(), event.marked);
        key.setTimestamp(event.time);
        QApplication::sendEvent(sign, &key);
    }
    // Offered again once the keyboard has been quiet: none of them pressed it.
    ASSERT_TRUE(waitUntil([&] { return sign->isEnabled(); })) << "a held key pressed \"Sign files\"";
    EXPECT_EQ(result, -1);
    // Released, then pressed anew: that signs.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    release.setTimestamp(5150);
    QApplication::sendEvent(sign, &release);
    ASSERT_TRUE(waitUntil([&] { return sign->isEnabled(); }));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    press.setTimestamp(7000);
    QApplication::sendEvent(sign, &press);
    EXPECT_FALSE(sign->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !message->method.result.empty(); }));
}

// What is signed is each file as its page read it: the signature gets the files the pages kept, which read as they
// were read then or fail with 20022 once the file was rewritten in place (its time set back), renamed over or reached
// through a link moved to another file; a preview opened after such a change never shows the new bytes.
TEST_F(SigningDialog, TheSignatureGetsTheFilesAsTheirPagesReadThem) {
    loading.open();
    signing.open();
    const std::string was = "Pay 1 RUB to Ivanov\n";
    const std::string now = "Pay 9 RUB to Petrov\n";
    const fs::path unchanged = temp.path() / "unchanged.txt";
    const fs::path rewritten = temp.path() / "rewritten.txt";
    const fs::path renamed = temp.path() / "renamed.txt";
    const fs::path linked = temp.path() / "linked.txt";
    for (const fs::path& file : {unchanged, rewritten, renamed, temp.path() / "a.txt"}) {
        testsupport::writeFile(file, was);
    }
    testsupport::writeFile(temp.path() / "b.txt", now);
    fs::create_symlink(temp.path() / "a.txt", linked);
    open(params({unchanged, rewritten, renamed, linked}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));

    rewriteKeepingTime(rewritten, now);
    testsupport::writeFile(temp.path() / "incoming.txt", now);
    fs::rename(temp.path() / "incoming.txt", renamed);
    fs::create_symlink(temp.path() / "b.txt", temp.path() / "moved");
    fs::rename(temp.path() / "moved", linked);

    ui::DocumentItemWidget* page = pages()[1];
    page->findChild<QCheckBox*>()->setChecked(true);
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* child : page->findChildren<QWidget*>()) {
            if (child->property("qss").toString() == "progressWrapper" && child->isVisible()) {
                return false;
            }
        }
        return true;
    })) << "the preview never ended";
    EXPECT_FALSE(page->findChild<QPlainTextEdit*>()->toPlainText().contains("Petrov")) << "the new bytes were shown";

    clickSign();
    ASSERT_TRUE(waitUntil([&] { return !message->method.result.empty(); }));
    ASSERT_EQ(signedShown.size(), 4u);
    const struct {
        const char* what;
        int code;
    } expected[] = {{"unchanged", 0}, {"rewritten", 20022}, {"renamed over", 20022}, {"link moved", 20022}};
    for (std::size_t i = 0; i < signedShown.size(); ++i) {
        SCOPED_TRACE(expected[i].what);
        ASSERT_NE(signedShown[i], nullptr);
        EXPECT_EQ(signedShown[i], pages()[i]->shownDocument()) << "not the file the page read";
        EXPECT_EQ(testsupport::codeOf([&] { signedShown[i]->check(); }), expected[i].code);
        std::string read;
        testsupport::codeOf([&] {
            const auto in = FileInfo::toRaw(FileInfo(), *signedShown[i]);
            read.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
        });
        // Read from the kept file: the bytes read then, or nothing.
        EXPECT_EQ(read, expected[i].code == 0 || i > 1 ? was : std::string());
    }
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

// Busy pictures run only while they are seen: a page that shows its document stops its own.
TEST_F(SigningDialog, ShownPagesStopTheirBusyPictures) {
    loading.open();
    VisualizationDialog& dialog = open(params({text, xml, pdf}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
    ASSERT_TRUE(waitForPendingEvents()) << "the pages' results still queued";
    for (ui::DocumentItemWidget* page : pages()) {
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (label->movie() != nullptr) {
                EXPECT_FALSE(label->movie()->state() == QMovie::Running && !label->isVisible())
                    << "a hidden busy picture still runs";
            }
        }
    }
    (void)dialog;
}

// Nothing of a dialog outlives it: its menu's style goes with it.
TEST_F(SigningDialog, NothingOutlivesTheDialog) {
    loading.open();
    // Without a style sheet the menu's own style is the one it shows (a style sheet wraps it in one of its own).
    qApp->setStyleSheet(QString());
    VisualizationDialog& dialog = open(params({text}, true));
    const QPointer<QStyle> menuStyle = dialog.popupMenu()->style();
    ASSERT_FALSE(menuStyle.isNull());
    ASSERT_NE(menuStyle.data(), QApplication::style());
    destroyDialog();
    EXPECT_TRUE(menuStyle.isNull()) << "the menu's style leaked";
}

// While many documents load, and while a large picture is read and scaled, the window keeps answering: the longest
// gap between two ticks of a fast timer on the GUI thread stays short. The gaps leave out the time the GUI thread
// waited, ready, for a CPU, so a machine busy with other work does not count against the window, while work or
// waiting on the GUI thread itself does.
TEST_F(SigningDialog, ManyDocumentsAndLargePicturesKeepTheWindowResponsive) {
    loading.open();
    std::vector<fs::path> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back(temp.path() / ("документ " + std::to_string(i) + ".txt"));
        testsupport::writeFile(many.back(), "text " + std::to_string(i));
    }
    // One bit a pixel, quick to make; shown, it takes four bytes a pixel.
    QImage large(16000, 12000, QImage::Format_Mono);
    large.fill(1);
    const fs::path picture = temp.path() / "large.png";
    ASSERT_TRUE(large.save(QString::fromStdString(picture.string()), "PNG"));
    const struct {
        const char* what;
        std::vector<fs::path> files;
        // The longest gap allowed: a page is made in a few milliseconds, but the sanitizers slow it down.
        std::chrono::milliseconds allowed;
    } cases[] = {{"200 documents", many, std::chrono::milliseconds(1000)},
                 {"a 16000 x 12000 picture", {picture}, std::chrono::milliseconds(1000)}};
    const auto ms = [](auto duration) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnClock opening;
        VisualizationDialog& dialog = open(params(c.files, true));
        const auto opened = opening.lap();
        EXPECT_LT(opened, std::chrono::seconds(2)) << "the window opens at once: " << ms(opened) << " ms";
        auto longest = std::chrono::nanoseconds::zero();
        OwnClock gap;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, gap.lap()); });
        tick.start(5);
        // Reading the picture takes long on a busy machine: the bounds only catch a load that never ends.
        ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }, std::chrono::minutes(5)));
        ASSERT_TRUE(
            waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, std::chrono::minutes(5)));
        // The results the pool's last jobs queued are handled while the timer still ticks.
        ASSERT_TRUE(waitForPendingEvents());
        tick.stop();
        EXPECT_LT(longest, c.allowed) << ms(longest) << " ms";
        (void)dialog;
        destroyDialog();
    }
}

// A closed dialog stops the search for its signed element: a crafted document no longer keeps a pool thread busy.
TEST_F(SigningDialog, AClosedDialogStopsItsPreviewSearch) {
    loading.open();
    std::string decoys;
    for (int i = 0; i < 100000; ++i) {
        decoys += "<xp>y</xp>";
    }
    const fs::path crafted = temp.path() / "crafted.xml";
    testsupport::writeFile(crafted, "<r>" + decoys + "<p><b>x</b></p></r>");
    SigningParams p = params({crafted}, true);
    p.xml.elementToSignXPath = "/r/p/b";
    open(p);
    ASSERT_TRUE(waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() > 0; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    destroyDialog();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000)) << "the search outlived its dialog";
}

// Every way out of the dialog stops the jobs that have not begun and waits for the one that runs: nothing is signed
// for a window that has gone, and the reply is the one the window ended with.
TEST_F(SigningDialog, NoSignatureStartsOrRunsOnOnceTheDialogHasEnded) {
    loading.open();
    {
        SCOPED_TRACE("a signature still queued for a pool thread when the dialog ends");
        signing.open();
        VisualizationDialog& dialog = open(params({text}, true));
        ASSERT_TRUE(waitUntil([&] { return button("signButton")->isEnabled(); }));
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
        Gate pool;
        for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i) {
            QThreadPool::globalInstance()->start([&pool] { pool.wait(); });
        }
        dialog.onSignButtonClick();
        dialog.validateBeforeClose();
        EXPECT_EQ(result, 0);
        pool.open();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
        // A job that something still queued would start has begun once those events are served.
        ASSERT_TRUE(waitForPendingEvents());
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
        EXPECT_EQ(signCalls.load(), 0) << "a signature queued before the window ended never starts";
        EXPECT_TRUE(message->method.result.empty());
    }
    {
        SCOPED_TRACE("a page that fails while a signature runs");
        signing.close();
        signCalls = 0;
        result = -1;
        VisualizationDialog& dialog = open(params({text, xml}, true));
        ASSERT_TRUE(waitUntil([&] { return button("signButton")->isEnabled(); }));
        dialog.onSignButtonClick();
        ASSERT_TRUE(waitUntil([&] { return signCalls.load() == 1; }));
        auto* list = child<QListWidget>("documentList");
        auto* page = qobject_cast<ui::DocumentItemWidget*>(list->itemWidget(list->item(1)));
        ASSERT_NE(page, nullptr);
        emit page->adjustFailed(
            std::make_exception_ptr(exception::ApplicationException(exception::ApplicationErrors::fileNotFound)));
        ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible(); })) << "the failure hides the window";
        ASSERT_TRUE(waitForPendingEvents());
        EXPECT_EQ(result, -1) << "the window waits, hidden, for the signature that runs";
        signing.open();
        ASSERT_TRUE(waitUntil([&] { return result != -1; }));
        EXPECT_EQ(result, VisualizationDialog::documentFailed);
        EXPECT_EQ(message->code, "20009");
        EXPECT_TRUE(message->method.result.empty()) << "the signature's result is not the reply";
    }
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

// "Copy hash" hashes the document as its page showed it: the hash is given the page's kept file, which is what is
// signed. A digest that cannot be made (the document changed since: 20022) leaves the clipboard empty, so that a
// digest copied before never passes for this document's.
TEST_F(SigningDialog, CopyHashDigestsTheDocumentAsItsPageShowedIt) {
    if (edition().page != DialogEdition::Page::compact) {
        GTEST_SKIP() << "this edition's page has no Copy hash";
    }
    loading.open();
    std::size_t arguments = 0;
    const KeptDocument* given = nullptr;
    bool changed = false;
    SigningParams p = params({text}, true);
    p.hash = [&](const CertificatePtr&, const FileInfo&, auto&&... rest) -> std::string {
        arguments = 2 + sizeof...(rest);
        if constexpr (sizeof...(rest) == 1) {
            given = (rest, ...);
        }
        if (changed) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::invalidDataFormat));
        }
        return "digest";
    };
    open(p);
    ASSERT_TRUE(waitUntil([&] { return pagesFilled() && button("copyHashButton")->isVisible(); }));
    QApplication::clipboard()->clear();
    button("copyHashButton")->click();
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == "digest"; }));
    EXPECT_EQ(arguments, 3u) << "the hash is not given the file as the page kept it";
    ASSERT_NE(pages().front()->shownDocument(), nullptr);
    EXPECT_EQ(given, pages().front()->shownDocument().get());

    changed = true;
    ASSERT_TRUE(waitUntil([&] { return button("copyHashButton")->isEnabled(); }));
    button("copyHashButton")->click();
    EXPECT_TRUE(waitUntil([] { return QApplication::clipboard()->text().isEmpty(); }))
        << "an earlier digest stays on the clipboard";
}

// "Copy hash" is one of the dialog's jobs: one still queued for a pool thread when the window ends never runs (the
// password of a key it would ask for never comes after the window), and a window that ends while one runs waits for
// it, hidden, as for a signature.
TEST_F(SigningDialog, CopyHashEndsWithTheDialog) {
    if (edition().page != DialogEdition::Page::compact) {
        GTEST_SKIP() << "this edition's page has no Copy hash";
    }
    loading.open();
    std::atomic<int> hashCalls{0};
    Gate hashing;
    SigningParams p = params({text}, true);
    p.hash = [&](const CertificatePtr&, const FileInfo&, auto&&...) -> std::string {
        ++hashCalls;
        hashing.wait();
        return "digest";
    };
    {
        SCOPED_TRACE("queued for a pool thread when the window ends");
        VisualizationDialog& dialog = open(p);
        ASSERT_TRUE(waitUntil([&] { return pagesFilled() && button("copyHashButton")->isVisible(); }));
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
        Gate pool;
        for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i) {
            QThreadPool::globalInstance()->start([&pool] { pool.wait(); });
        }
        button("copyHashButton")->click();
        dialog.validateBeforeClose();
        EXPECT_EQ(result, 0);
        pool.open();
        hashing.open();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
        ASSERT_TRUE(waitForPendingEvents());
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
        EXPECT_EQ(hashCalls.load(), 0) << "a Copy hash queued before the window ended ran after it";
        destroyDialog();
    }
    {
        SCOPED_TRACE("running when the window ends");
        hashing.close();
        hashCalls = 0;
        result = -1;
        VisualizationDialog& dialog = open(p);
        ASSERT_TRUE(waitUntil([&] { return pagesFilled() && button("copyHashButton")->isVisible(); }));
        button("copyHashButton")->click();
        ASSERT_TRUE(waitUntil([&] { return hashCalls.load() == 1; }));
        dialog.validateBeforeClose();
        EXPECT_FALSE(dialog.isVisible());
        ASSERT_TRUE(waitForPendingEvents());
        EXPECT_EQ(result, -1) << "the window ended while its Copy hash ran";
        hashing.open();
        ASSERT_TRUE(waitUntil([&] { return result != -1; }));
        EXPECT_EQ(result, 0);
    }
}

// The agent: ui::sign blocks a worker thread until the dialog on the main thread has finished.
class SignAgent : public SigningDialog {
protected:
    // ui::sign on a worker thread while this thread runs the dialog; `drive` acts on the dialog once it shows.
    std::exception_ptr signOnWorker(const SigningParams& p, const std::function<void(VisualizationDialog&)>& drive,
                                    int client = -1) {
        std::atomic<bool> returned{false};
        std::exception_ptr error;
        std::thread worker([&] {
            // The worker serves the request of a client, as a connection thread of the ws module does.
            const process::RequestClientScope serving(client);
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
        if (!waitUntil([&] { return returned.load(); })) {
            ADD_FAILURE() << "ui::sign never returned";
            // Its dialogs are ended, so that the worker can be joined.
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* dialog = qobject_cast<VisualizationDialog*>(widget)) {
                        dialog->validateBeforeClose();
                    } else if (auto* pin = qobject_cast<ui::PinDialog*>(widget)) {
                        pin->reject();
                    }
                }
            });
            closer.start(100);
            waitUntil([&] { return returned.load(); });
        }
        worker.join();
        return error;
    }

    static int code(const std::exception_ptr& error) {
        if (!error) {
            return -1;
        }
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
        auto* sign = d.findChild<QPushButton*>("signButton");
        ASSERT_TRUE(waitUntil([sign] { return sign->isEnabled(); }));
        sign->click();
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
    EXPECT_EQ(code(page), 20009) << "the caller gets the page's own error";
    EXPECT_EQ(failed.message->code, "20009") << "the page's own error is in the message";
}

// Two requests with visualisation at once: their dialogs come one after another, and each caller returns as soon as
// its own dialog has finished, whichever way the first one ends. The dialogs run their own loops, so the test acts
// from a timer, step by step.
TEST_F(SignAgent, DialogsOfTwoRequestsComeOneAfterAnother) {
    loading.open();
    signing.open();
    const auto visible = [] {
        std::vector<VisualizationDialog*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<VisualizationDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible()) {
                shown.push_back(dialog);
            }
        }
        return shown;
    };
    // Ends the dialog by signing (once "Sign files" is offered) or cancelling; false while it cannot sign yet.
    const auto finish = [](VisualizationDialog& dialog, bool sign) {
        auto* button = dialog.findChild<QPushButton*>("signButton");
        if (!sign) {
            dialog.validateBeforeClose();
        } else if (button->isEnabled()) {
            button->click();
        } else {
            return false;
        }
        return true;
    };
    for (const bool firstSigns : {true, false}) {
        SCOPED_TRACE(firstSigns ? "the first signs" : "the first is cancelled");
        SigningParams first = params({text}, true);
        SigningParams second = params({xml}, true);
        std::atomic<bool> firstReturned{false};
        std::atomic<bool> secondReturned{false};
        std::exception_ptr firstError;
        std::exception_ptr secondError;
        const auto call = [](const SigningParams& p, std::exception_ptr& error, std::atomic<bool>& returned) {
            try {
                ui::sign(p);
            } catch (...) {
                error = std::current_exception();
            }
            returned = true;
        };
        std::thread a(call, std::cref(first), std::ref(firstError), std::ref(firstReturned));
        std::thread b;
        int step = 0;
        bool waited = false;
        VisualizationDialog* shown = nullptr;
        auto since = std::chrono::steady_clock::now();
        const auto elapsed = [&] { return std::chrono::steady_clock::now() - since; };
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            switch (step) {
                case 0:  // the first dialog shows; the second request comes
                    if (visible().size() == 1) {
                        shown = visible().front();
                        b = std::thread(call, std::cref(second), std::ref(secondError), std::ref(secondReturned));
                        since = std::chrono::steady_clock::now();
                        step = 1;
                    }
                    break;
                case 1:  // the second dialog waits for the first, which then ends
                    if (elapsed() > std::chrono::milliseconds(300) && !waited) {
                        waited = true;
                        EXPECT_EQ(visible().size(), 1u) << "the second dialog waits for the first";
                    }
                    if (waited && finish(*shown, firstSigns)) {
                        since = std::chrono::steady_clock::now();
                        step = 2;
                    }
                    break;
                case 2:  // its caller returns at once
                    if (firstReturned || elapsed() > std::chrono::seconds(8)) {
                        EXPECT_TRUE(firstReturned.load()) << "the first caller waits for the second dialog";
                        EXPECT_FALSE(secondReturned.load());
                        since = std::chrono::steady_clock::now();
                        step = 3;
                    }
                    break;
                case 3:  // then the second dialog shows and ends the other way
                    for (VisualizationDialog* open : visible()) {
                        if (open != shown && finish(*open, !firstSigns)) {
                            step = 4;
                        }
                    }
                    break;
                default:  // whatever went wrong above, neither caller is left waiting
                    if (elapsed() > std::chrono::seconds(15)) {
                        for (VisualizationDialog* open : visible()) {
                            open->validateBeforeClose();
                        }
                    }
                    break;
            }
        });
        driver.start(20);
        EXPECT_TRUE(waitUntil([&] { return firstReturned && secondReturned; }, std::chrono::seconds(60)));
        driver.stop();
        a.join();
        if (b.joinable()) {
            b.join();
        }
        EXPECT_EQ(step, 4);
        EXPECT_EQ(code(firstError), firstSigns ? -1 : 20003);
        EXPECT_EQ(code(secondError), firstSigns ? 20003 : -1);
        EXPECT_EQ(first.message->method.result.empty(), !firstSigns);
        EXPECT_EQ(second.message->method.result.empty(), firstSigns);
    }
}

// A client that goes while its signing dialog is open ends the dialog: it closes, nothing is signed, a PIN dialog
// its signature asked for closes too without a PIN tried, and the caller's thread is free again.
TEST_F(SignAgent, AClientThatGoesEndsItsDialog) {
    loading.open();
    signing.open();
    for (const bool signing : {false, true}) {
        SCOPED_TRACE(signing ? "while the signature waits for a PIN" : "while the user looks");
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const auto clientGoes = [&] {
            if (ends[1] >= 0) {
                ::close(ends[1]);
                ends[1] = -1;
            }
        };
        ui::fake::FakeAuthHandle::Script script;
        script.withSession = false;
        auto pin = std::make_shared<ui::fake::FakeAuthHandle>("signing-client", script);
        SigningParams p = params({text}, true);
        p.sign = [this, pin](const CertificatePtr&, const std::string&, const KeptDocuments&) -> std::string {
            ++signCalls;
            if (ui::login(pin) != 0) {
                KORVO_THROW(CryptoException(CryptoErrors::AccessDenied));
            }
            return "[{\"path\":\"signed.sig\"}]";
        };
        signCalls = 0;
        // A PIN dialog opens inside the signing dialog's loop: the client goes from a timer once it shows.
        QTimer pinWatch;
        QObject::connect(&pinWatch, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<ui::PinDialog*>(widget) != nullptr && widget->isVisible()) {
                    ui::fake::pinEdit(*qobject_cast<ui::PinDialog*>(widget))->setText("1234");
                    clientGoes();
                }
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const std::exception_ptr error = signOnWorker(
            p,
            [&](VisualizationDialog& dialog) {
                if (!signing) {
                    clientGoes();
                    return;
                }
                auto* sign = dialog.findChild<QPushButton*>("signButton");
                ASSERT_TRUE(waitUntil([sign] { return sign->isEnabled(); }));
                pinWatch.start(20);
                sign->click();
            },
            ends[0]);
        pinWatch.stop();
        // The reply is a cancel, thrown by the dialog or written by the signature its PIN dialog ended.
        EXPECT_EQ(error ? code(error) : std::atoi(p.message->code.c_str()), 20003);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        EXPECT_TRUE(p.message->method.result.empty());
        EXPECT_EQ(signCalls.load(), signing ? 1 : 0);
        EXPECT_TRUE(pin->tried.empty()) << "a PIN was tried for a client that has gone";
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(widget->isVisible() && (qobject_cast<VisualizationDialog*>(widget) != nullptr ||
                                                 qobject_cast<ui::PinDialog*>(widget) != nullptr));
        }
        clientGoes();
        ::close(ends[0]);
    }
}

// The windows of that type on screen.
template <class W>
std::vector<W*> shownWindows() {
    std::vector<W*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<W*>(widget);
        if (window != nullptr && window->isVisible()) {
            shown.push_back(window);
        }
    }
    return shown;
}

// Another request asks for a PIN while a signing dialog is shown, holding the token the dialog's signature needs (it
// tries its remembered PIN, which the token no longer takes): its prompt does not open over the dialog. "Sign files"
// takes the token meanwhile and its own PIN dialog opens over the signing dialog; the signing request is answered as
// soon as its dialog has finished, and only then does the other prompt show, as a window of its own.
TEST_F(SignAgent, AnotherRequestsPromptWaitsForTheSigningDialogAndItsToken) {
    loading.open();
    signing.open();
    ui::fake::clearCache();
    const std::string token = "signing dialog test token";
    ui::fake::FakeAuthHandle::Script otherScript;
    otherScript.pin = "5678";
    auto own =
        std::make_shared<ui::fake::FakeAuthHandle>("signing request's token", ui::fake::FakeAuthHandle::Script());
    auto other = std::make_shared<ui::fake::FakeAuthHandle>("other request's token", otherScript);
    Session::instance()->cache().store(Cache::key("category_test", "other request's token"), "0000");
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);

    SigningParams p = params({text}, true);
    p.sign = [this, own, token](const CertificatePtr&, const std::string&, const KeptDocuments&) -> std::string {
        const process::TokenTurn turn(token);
        ++signCalls;
        if (ui::login(own) != 0) {
            KORVO_THROW(CryptoException(CryptoErrors::AccessDenied));
        }
        return "[{\"path\":\"signed.sig\"}]";
    };
    std::atomic<bool> signReturned{false};
    std::exception_ptr signError;
    std::thread signer([&] {
        try {
            ui::sign(p);
        } catch (...) {
            signError = std::current_exception();
        }
        signReturned = true;
    });
    std::atomic<bool> otherReturned{false};
    std::exception_ptr otherError;
    std::thread prompter;

    const auto signingDialogs = [] { return shownWindows<VisualizationDialog>(); };
    const auto pinDialogs = [] { return shownWindows<ui::PinDialog>(); };
    QPointer<VisualizationDialog> shown;
    QPointer<ui::PinDialog> ownPin;
    int step = 0;
    const auto started = std::chrono::steady_clock::now();
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        switch (step) {
            case 0:  // the signing dialog shows; the other request takes the token and asks for its PIN
                if (signingDialogs().size() == 1) {
                    shown = signingDialogs().front();
                    prompter = std::thread([&] {
                        const process::RequestClientScope serving(ends[0]);
                        try {
                            const process::TokenTurn turn(token);
                            ui::login(other);
                        } catch (...) {
                            otherError = std::current_exception();
                        }
                        otherReturned = true;
                    });
                    step = 1;
                }
                break;
            case 1:  // it has tried its remembered PIN and waits without a window; the user signs
                if (!other->tried.empty() && shown->findChild<QPushButton*>("signButton")->isEnabled()) {
                    EXPECT_TRUE(pinDialogs().empty()) << "another request's prompt opened over the signing dialog";
                    shown->findChild<QPushButton*>("signButton")->click();
                    step = 2;
                }
                break;
            case 2:  // the signature has the token; its own PIN dialog opens over the signing dialog
                if (pinDialogs().size() == 1) {
                    ownPin = pinDialogs().front();
                    EXPECT_EQ(ownPin->parentWidget(), shown.data());
                    ui::fake::typePin(*ownPin, "1234");
                    step = 3;
                }
                break;
            case 3:  // the signing request is answered; then the other prompt shows, a window of its own
                if (!signReturned || pinDialogs().empty()) {
                    break;
                }
                EXPECT_FALSE(otherReturned.load());
                EXPECT_TRUE(signingDialogs().empty());
                EXPECT_EQ(pinDialogs().front()->parentWidget(), nullptr);
                ui::fake::button(*pinDialogs().front(), "cancelButton")->click();
                step = 4;
                break;
            default:
                break;
        }
        // Whatever went wrong above, nobody is left waiting: the other request's client goes and every dialog ends.
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
            if (ends[1] >= 0) {
                ::close(ends[1]);
                ends[1] = -1;
            }
            for (ui::PinDialog* pin : pinDialogs()) {
                pin->reject();
            }
            for (VisualizationDialog* dialog : signingDialogs()) {
                dialog->validateBeforeClose();
            }
        }
    });
    driver.start(20);
    EXPECT_TRUE(waitUntil([&] { return signReturned && otherReturned; }, std::chrono::seconds(60)));
    driver.stop();
    signer.join();
    if (prompter.joinable()) {
        prompter.join();
    }
    EXPECT_EQ(step, 4);
    EXPECT_FALSE(signError);
    EXPECT_EQ(p.message->method.result, "[{\"path\":\"signed.sig\"}]");
    EXPECT_EQ(signCalls.load(), 1);
    EXPECT_EQ(own->tried, std::vector<std::string>{"1234"});
    EXPECT_EQ(code(otherError), 20003);
    EXPECT_EQ(other->tried, std::vector<std::string>{"0000"}) << "only the remembered PIN";
    for (const int end : ends) {
        if (end >= 0) {
            ::close(end);
        }
    }
    ui::fake::clearCache();
}

// "Copy hash" that opens a container's key asks for its password over the dialog at once: the prompt is the request's
// own, not one that waits for the dialog to end.
TEST_F(SignAgent, ThePasswordCopyHashAsksForOpensOverTheDialog) {
    if (edition().page != DialogEdition::Page::compact) {
        GTEST_SKIP() << "this edition's page has no Copy hash";
    }
    loading.open();
    auto password =
        std::make_shared<ui::fake::FakeAuthHandle>("copy hash container", ui::fake::FakeAuthHandle::Script());
    SigningParams p = params({text}, true);
    p.hash = [password](const CertificatePtr&, const FileInfo&, auto&&...) -> std::string {
        if (ui::login(password) != 0) {
            KORVO_THROW(CryptoException(CryptoErrors::AccessDenied));
        }
        return "copied digest";
    };
    QApplication::clipboard()->clear();
    // The prompt runs its own loop: it is answered from a timer once it shows.
    QWidget* parent = nullptr;
    bool prompted = false;
    QTimer promptWatch;
    QObject::connect(&promptWatch, &QTimer::timeout, [&] {
        const auto shown = shownWindows<ui::PinDialog>();
        if (!prompted && !shown.empty()) {
            prompted = true;
            parent = shown.front()->parentWidget();
            ui::fake::typePin(*shown.front(), "1234");
        }
    });
    const std::exception_ptr error = signOnWorker(p, [&](VisualizationDialog& dialog) {
        auto* copy = dialog.findChild<QPushButton*>("copyHashButton");
        ASSERT_TRUE(waitUntil([copy] { return copy->isVisible() && copy->isEnabled(); }));
        promptWatch.start(20);
        copy->click();
        EXPECT_TRUE(
            waitUntil([] { return QApplication::clipboard()->text() == "copied digest"; }, std::chrono::seconds(10)))
            << "the password prompt waits for the dialog to end";
        EXPECT_TRUE(prompted);
        EXPECT_EQ(parent, &dialog);
        dialog.validateBeforeClose();
    });
    promptWatch.stop();
    EXPECT_EQ(code(error), 20003);
    EXPECT_EQ(password->tried, std::vector<std::string>{"1234"});
}

// A request of more documents than a dialog shows is refused before any window opens.
TEST_F(SignAgent, TooManyDocumentsOpenNoDialog) {
    loading.open();
    std::vector<fs::path> files;
    for (std::size_t i = 0; i <= ui::maxDialogDocuments; ++i) {
        files.push_back(temp.path() / ("документ " + std::to_string(i) + ".txt"));
        testsupport::writeFile(files.back(), "text");
    }
    bool shown = false;
    const std::exception_ptr error = signOnWorker(params(files, true), [&](VisualizationDialog& dialog) {
        shown = true;
        dialog.validateBeforeClose();
    });
    EXPECT_FALSE(shown);
    EXPECT_EQ(code(error), 20022);
}

// Every descriptor a dialog kept for the documents it showed comes back when it ends (and its last preview job with
// it).
TEST_F(SignAgent, ADialogGivesBackTheDescriptorsOfItsDocuments) {
    loading.open();
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(temp.path() / ("счёт " + std::to_string(i) + ".txt"));
        testsupport::writeFile(files.back(), "Pay " + std::to_string(i) + " RUB\n");
    }
    // The process's descriptors open on these documents.
    const auto keptDescriptors = [&files] {
        std::size_t count = 0;
        for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it) {
            boost::system::error_code error;
            const fs::path target = fs::read_symlink(it->path(), error);
            count += !error && std::find(files.begin(), files.end(), target) != files.end() ? 1 : 0;
        }
        return count;
    };
    std::size_t seen = 0;
    const std::exception_ptr cancel = signOnWorker(params(files, true), [&](VisualizationDialog& d) {
        EXPECT_TRUE(waitUntil([&] { return (seen = keptDescriptors()) == files.size(); }));
        BoxAnswer yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        d.findChild<QPushButton*>("cancelButton")->click();
    });
    EXPECT_EQ(code(cancel), 20003);
    EXPECT_EQ(seen, files.size()) << "the dialog keeps one descriptor for each document it shows";
    // A preview still being laid out on a pool thread lets its document go as it ends.
    EXPECT_TRUE(waitUntil([&] { return keptDescriptors() == 0; })) << keptDescriptors() << " still open";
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
