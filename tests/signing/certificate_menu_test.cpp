// The certificate menu with its real widgets: the busy page while candidates are collected, the list with rich-text
// rows, tooltips and search texts, the page for no candidates, the search, and the one job slot of the dialog that
// the collection shares with signing.
#include "signing_support.h"

#include "crypto_core/device.h"
#include "signing/certificate_menu.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QThreadPool>
#include <QtTest/QTest>

#include <boost/make_shared.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace korvo::plugin::signing_test {
namespace {

using boost::posix_time::ptime;
using ui::CandidateSources;
using ui::CertificateMenu;
using ui::DialogJobState;

const ptime today = boost::posix_time::second_clock::universal_time();

// The sources of a dialog: a token and the store "my", with a hook that runs while the store is read.
class MenuTest : public ::testing::Test {
protected:
    MenuTest() {
        device = tokenDevice(token, 1, "Rutoken ECP", "0A1B", "Рутокен <ЭЦП>");
        token.certificatesOf[1] = {namedCertificate("t1", {L"Токенов Т", L"Токенов", L"Т"}, today)};
        token.containerOf["t1"] = L"token-key";
        for (const auto& [serial, name] : {std::pair<const char*, const wchar_t*>{"m1", L"Иванов Иван Иванович"},
                                           {"m2", L"Иванова Мария"},
                                           {"m3", L"<b>x</b><img src=x>"}}) {
            auto certificate = namedCertificate(serial, {name, L"", L""}, today);
            certificate->containerName = std::wstring(L"key-") + QString(serial).toStdWString();
            inMy.insert(certificate);
        }
        sources.providers = [] { return std::set<boost::shared_ptr<crypto::IProvider>>(); };
        sources.devices = [this] { return std::set<boost::shared_ptr<cryptoki::Device>>{device}; };
        sources.registryCertificates = [this] {
            if (whileReading) {
                whileReading();
            }
            return inMy;
        };
        sources.providerStores = [] { return std::set<boost::shared_ptr<crypto::ICertificateStore>>(); };
    }

    void TearDown() override {
        // Jobs that are still waiting end once the dialog closes or goes.
        if (jobs) {
            jobs->close();
        }
        menu_.reset();
        jobs.reset();
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20000)) << "a job outlived its menu";
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }

    CertificateMenu& menu() {
        if (!menu_) {
            auto* navigation = new QHBoxLayout;
            auto* update = new QPushButton("Update list");
            hint = new QLabel("If the certificate is not found...");
            navigation->addWidget(update);
            navigation->addWidget(hint);
            menu_ = std::make_unique<CertificateMenu>(jobs, sources, ui::CandidateRequest(), navigation, hint);
            QObject::connect(update, &QPushButton::clicked, menu_.get(),
                             &CertificateMenu::onUpdateCertificatesButtonClick);
            menu_->show();
        }
        return *menu_;
    }

    // Reloads and waits for the menu frame.
    void reload() {
        menu().onUpdateCertificatesButtonClick();
        EXPECT_EQ(menu().currentIndex(), 0) << "the busy page shows while collecting";
        ASSERT_TRUE(waitUntil([&] { return menu().currentIndex() == 1; })) << "the collection never ended";
    }

    QList<int> selectedRows() {
        QList<int> rows;
        for (const QModelIndex& index : menu().certificateList()->selectionModel()->selectedRows()) {
            rows.append(index.row());
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    int rowOf(const char* serial) {
        const auto& rows = menu().certificates();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].certificate->serialNumber() == serial) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    FakeToken token;
    boost::shared_ptr<cryptoki::Device> device;
    std::set<CertificatePtr> inMy;
    std::function<void()> whileReading;
    CandidateSources sources;
    std::shared_ptr<DialogJobState> jobs = std::make_shared<DialogJobState>();
    QLabel* hint = nullptr;

private:
    std::unique_ptr<CertificateMenu> menu_;
};

TEST_F(MenuTest, RowsShowAsWrittenWithTooltipsAndSearchTexts) {
    reload();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(menu().certificateListStack()->currentIndex(), 1);
    QListWidget* list = menu().certificateList();
    ASSERT_EQ(list->count(), 4);
    ASSERT_EQ(menu().certificates().size(), 4u);
    EXPECT_TRUE(menu().certificates()[0].device) << "the token's row first";

    for (int row = 0; row < list->count(); ++row) {
        const auto& data = menu().certificates()[static_cast<std::size_t>(row)];
        QListWidgetItem* item = list->item(row);
        EXPECT_EQ(item->toolTip().toStdString(), std::string(data));
        EXPECT_FALSE(Qt::mightBeRichText(item->toolTip()));
        EXPECT_EQ(item->data(Qt::UserRole).toString().toStdString(), data.filterText);
        auto* label = qobject_cast<QLabel*>(list->itemWidget(item));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("qss").toString(), "certificateLabel");
        EXPECT_EQ(label->text().toStdString(), data.label);
        EXPECT_EQ(item->sizeHint(), label->sizeHint());
    }

    // The markup in a certificate's and a token's names reads as text.
    const auto plain = [&](int row) {
        QTextDocument document;
        document.setHtml(qobject_cast<QLabel*>(list->itemWidget(list->item(row)))->text());
        return document.toPlainText();
    };
    EXPECT_TRUE(plain(rowOf("m3")).contains("<b>x</b><img src=x>"));
    EXPECT_TRUE(plain(0).contains("Рутокен <ЭЦП>"));
    EXPECT_TRUE(plain(rowOf("m1")).contains("Иванов Иван Иванович"));
}

TEST_F(MenuTest, NoCandidatesShowTheNotFoundPage) {
    token.certificatesOf.clear();
    inMy.clear();
    reload();
    EXPECT_EQ(menu().certificateListStack()->currentIndex(), 0);
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(menu().certificateList()->count(), 0);
    auto* note = qobject_cast<QLabel*>(menu().certificateListStack()->widget(0));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains("No certificates found."));
}

TEST_F(MenuTest, SearchSelectsMatchesInAnyLetterCase) {
    reload();
    QLineEdit* field = menu().searchField();
    // Typed key by key, as Cyrillic letters come from a keyboard layout.
    for (const QChar letter : QString::fromUtf8("ИВАНОВ")) {
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(letter), Qt::NoModifier);
    }
    EXPECT_EQ(field->text(), QString::fromUtf8("ИВАНОВ"));
    // The search runs 400 ms after the last key.
    EXPECT_TRUE(selectedRows().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !selectedRows().isEmpty(); })) << "the search never ran";
    QList<int> expected = {rowOf("m1"), rowOf("m2")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(selectedRows(), expected);
    EXPECT_EQ(menu().certificateList()->count(), 4) << "rows are never hidden";

    // Markup is searched as text too.
    menu().onCertificateFilterChanged("<IMG SRC");
    EXPECT_EQ(selectedRows(), QList<int>{rowOf("m3")});
    menu().onCertificateFilterChanged("no such owner");
    EXPECT_TRUE(selectedRows().isEmpty());
    menu().onCertificateFilterChanged("мария");
    menu().onCertificateFilterChanged("");
    EXPECT_TRUE(selectedRows().isEmpty()) << "an empty search clears the selection";

    menu().clearSearch();
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(MenuTest, FailedCollectionShowsTheMenuAndLogs) {
    sources.registryCertificates = []() -> std::set<CertificatePtr> { throw std::runtime_error("store gone"); };
    const testsupport::LogCapture log;
    reload();
    EXPECT_EQ(menu().certificateList()->count(), 0);
    EXPECT_EQ(log.count(boost::log::trivial::warning, "crypto: update certificate data failed, reason: store gone"), 1);
    EXPECT_TRUE(jobs->idle()) << "the slot is given back";
}

TEST_F(MenuTest, OneJobOfTheDialogAtATime) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> collections{0};
    whileReading = [&] {
        const int current = ++running;
        most = std::max(most.load(), current);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        --running;
        ++collections;
    };
    // Three reloads at once: they run one after another, never two together.
    menu().onUpdateCertificatesButtonClick();
    menu().onUpdateCertificatesButtonClick();
    menu().onUpdateCertificatesButtonClick();
    ASSERT_TRUE(waitUntil([&] { return collections == 3 && jobs->idle() && menu().currentIndex() == 1; }));
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(menu().certificateList()->count(), 4);

    // While another job (a signature) holds the slot, the collection waits for it: it has found the slot taken once
    // it holds the job state, as a job does while it waits (DialogJobState::waitToBegin).
    ASSERT_TRUE(jobs->tryBegin());
    EXPECT_FALSE(jobs->tryBegin()) << "taken once";
    const long holders = jobs.use_count();
    menu().onUpdateCertificatesButtonClick();
    ASSERT_TRUE(waitUntil([&] { return jobs.use_count() > holders; })) << "the collection never waited for the slot";
    EXPECT_EQ(collections.load(), 3);
    EXPECT_EQ(menu().currentIndex(), 0);
    jobs->end();
    ASSERT_TRUE(waitUntil([&] { return collections == 4 && menu().currentIndex() == 1; }));
}

TEST_F(MenuTest, ClosingDialogEndsWaitingJobs) {
    ASSERT_TRUE(jobs->tryBegin());
    std::atomic<int> collections{0};
    whileReading = [&] { ++collections; };
    menu().onUpdateCertificatesButtonClick();
    jobs->close();
    jobs->end();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20000)) << "the waiting job never gave up";
    ASSERT_TRUE(waitForPendingEvents()) << "its result still queued";
    EXPECT_EQ(collections.load(), 0);
    EXPECT_EQ(menu().currentIndex(), 0) << "a closing dialog's list is left as it was";
}

TEST_F(MenuTest, JobOutlivesItsDialog) {
    // The slot is held while the dialog goes: the waiting job ends with the dialog's state, not with a crash.
    auto holder = jobs;
    ASSERT_TRUE(holder->tryBegin());
    menu().onUpdateCertificatesButtonClick();
    holder.reset();
    jobs.reset();
    // The fixture's destructor destroys the menu and waits for the pool.
}

}  // namespace
}  // namespace korvo::plugin::signing_test
