#pragma once

// What the signing dialog's suites share: the fixture that opens the dialog of the edition under test with fake
// candidate sources and a fake signer, gates the fakes wait at, answers to message boxes, and when a widget's event
// came.

#include "signing_support.h"

#include "crypto_core/device.h"
#include "shared/message.h"
#include "signing/certificate_menu.h"
#include "signing/visualization_dialog.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvo::plugin::signing_test {

namespace fs = boost::filesystem;
using boost::posix_time::ptime;
using ui::DialogEdition;
using ui::SigningParams;
using ui::VisualizationDialog;

// The suite's "now": the certificates' validities are set around it.
extern const ptime dialogNow;

// Whether the suite runs as the second edition, and the dialog's edition it runs as.
bool secondEdition();
const DialogEdition& edition();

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
            p.documents.push_back({record, "detached", {}});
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

    // Serves events until the window takes input (shown and active a moment; until then its buttons show disabled).
    void waitUntilInputTaken() {
        ASSERT_TRUE(waitUntil([&] { return dialog_->findChild<ui::InputGate*>()->isOpen(); }))
            << "the window never took input";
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

}  // namespace korvo::plugin::signing_test
