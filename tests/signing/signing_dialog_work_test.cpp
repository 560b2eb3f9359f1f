// The signing dialog's work off the GUI thread: busy pictures only while seen, a window that keeps answering while
// many documents or a large picture load, and nothing (a preview search, a signature, a "Copy hash", a style) that
// runs on or starts once the dialog has ended.
#include "signing_dialog_fixture.h"

#include "process/exception.h"

#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QStyle>

#include <fstream>

namespace korvo::plugin::signing_test {
namespace {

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
    p.documents.front().type = "xmldsig";
    p.documents.front().xml.elementToSignXPath = "/r/p/b";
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

}  // namespace
}  // namespace korvo::plugin::signing_test
