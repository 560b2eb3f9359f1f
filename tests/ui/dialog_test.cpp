/*
 * Checks how a dialog runs its modal loop, which codes and signals it ends with, and where it
 * places itself when shown. exec() blocks, so the loop tests queue the ending step on a zero timer
 * first and it runs inside the dialog's own loop. The placement tests compare pos() with a
 * position worked out from the available screen area or the parent's window, less an allowance for
 * the frame.
 */
#include "ui/dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace korvo::plugin::ui {
namespace {

// Signals of a dialog in the order they came, each with what a handler saw at that moment.
struct SignalLog {
    std::vector<std::string> entries;

    // The handlers hold this object's address and stay connected as long as the dialog lives. The
    // log must therefore not be copied or moved, and the dialog must not emit these signals once
    // the log is gone.
    explicit SignalLog(Dialog& dialog) {
        QObject::connect(&dialog, &Dialog::finished, [this, &dialog](int code) {
            entries.push_back("finished " + std::to_string(code) + (dialog.isVisible() ? " visible" : " hidden") +
                              " result " + std::to_string(dialog.result()));
        });
        QObject::connect(&dialog, &Dialog::accepted, [this] { entries.push_back("accepted"); });
        QObject::connect(&dialog, &Dialog::rejected, [this] { entries.push_back("rejected"); });
    }
};

QRect availableArea(const QWidget& widget) {
    return QApplication::desktop()->availableGeometry(&widget);
}

TEST(DialogTest, StartsHiddenWithCodeZeroAndDialogStyleRole) {
    Dialog dialog;
    EXPECT_STREQ(dialog.metaObject()->className(), "korvo::plugin::ui::Dialog");
    EXPECT_EQ(dialog.property("qss").toString(), "dialog");
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(DialogTest, ExecRunsUntilEndedAndReportsCodeAndSignals) {
    struct Case {
        const char* name;
        std::function<void(Dialog&)> end;
        int code;
        std::vector<std::string> emitted;
    };
    // Code 1 brings accepted and 0 brings rejected, whichever call ended the dialog; codes such as
    // 2 or -3 bring finished alone. By the time finished arrives, the dialog is hidden and its
    // result stored.
    const std::vector<Case> cases = {
        {"accept", [](Dialog& d) { d.accept(); }, 1, {"finished 1 hidden result 1", "accepted"}},
        {"reject", [](Dialog& d) { d.reject(); }, 0, {"finished 0 hidden result 0", "rejected"}},
        {"done 1", [](Dialog& d) { d.done(1); }, 1, {"finished 1 hidden result 1", "accepted"}},
        {"done 0", [](Dialog& d) { d.done(0); }, 0, {"finished 0 hidden result 0", "rejected"}},
        {"done 2", [](Dialog& d) { d.done(2); }, 2, {"finished 2 hidden result 2"}},
        {"done -3", [](Dialog& d) { d.done(-3); }, -3, {"finished -3 hidden result -3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog dialog;
        // No case ends with 7, so a result that the ending failed to store would show.
        dialog.setResult(7);
        SignalLog log(dialog);
        bool visibleWhileRunning = false;
        QTimer::singleShot(0, &dialog, [&] {
            visibleWhileRunning = dialog.isVisible();
            c.end(dialog);
        });
        EXPECT_EQ(dialog.exec(), c.code);
        EXPECT_TRUE(visibleWhileRunning);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), c.code);
        EXPECT_EQ(log.entries, c.emitted);
    }
}

TEST(DialogTest, ExecCanRunAgainAfterEnding) {
    Dialog dialog;
    QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
    ASSERT_EQ(dialog.exec(), 1);
    // The second run must answer with its own code, 4, and not with the 1 left from the first.
    QTimer::singleShot(0, &dialog, [&] { dialog.done(4); });
    EXPECT_EQ(dialog.exec(), 4);
}

TEST(DialogTest, SetResultOnlyStoresCode) {
    Dialog dialog;
    SignalLog log(dialog);
    dialog.setResult(5);
    EXPECT_EQ(dialog.result(), 5);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_FALSE(dialog.isVisible());
}

TEST(DialogTest, CloseRequestHidesWithoutEndingLoop) {
    Dialog dialog;
    SignalLog log(dialog);
    QTimer::singleShot(0, &dialog, [&] {
        dialog.close();
        // Queued from inside the first shot, so it runs on a later turn of the loop. That it runs
        // before exec() returns shows that close() did not end the loop, and the log shows that
        // close() emitted none of the three signals.
        QTimer::singleShot(0, &dialog, [&] {
            log.entries.push_back(dialog.isVisible() ? "still visible" : "closed, loop running");
            dialog.done(3);
        });
    });
    EXPECT_EQ(dialog.exec(), 3);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"closed, loop running", "finished 3 hidden result 3"}));
}

QPoint areaCentre(const QWidget& widget) {
    const QRect desk = availableArea(widget);
    // Halves the size instead of using QRect::center(), which rounds down for even sizes: an area
    // 800 wide from x = 0 gives 400 here but 399 there.
    return {desk.x() + desk.width() / 2, desk.y() + desk.height() / 2};
}

// The offset of a shown window's client area inside its frame, as the platform reports it.
QPoint frameOf(const QWidget& window) {
    return window.geometry().topLeft() - window.pos();
}

// Expected top-left of a w x h window centred on `centre` with the frame allowance subtracted.
QPoint centredAt(QPoint centre, int w, int h, QPoint frame) {
    // For centre (300, 270), size 200 x 100 and frame (10, 40) this gives (300 - 100 - 10, 270 -
    // 50 - 40) = (190, 180).
    return {centre.x() - w / 2 - frame.x(), centre.y() - h / 2 - frame.y()};
}

// The offscreen platform draws a small frame (a few pixels): that measured frame is the allowance.
TEST(DialogTest, ParentlessDialogIsCentredOnAvailableAreaLessMeasuredFrame) {
    Dialog dialog;
    dialog.resize(200, 100);
    dialog.show();
    const QPoint frame = frameOf(dialog);
    // The bounds demand a real frame that is also smaller than 10 by 40, so the fixed allowance
    // cannot pass for the measured one.
    ASSERT_GT(frame.x(), 0);
    ASSERT_LT(frame.x(), 10);
    ASSERT_GT(frame.y(), 0);
    ASSERT_LT(frame.y(), 40);
    EXPECT_EQ(dialog.pos(), centredAt(areaCentre(dialog), 200, 100, frame));
}

// A frameless window measures no frame and no other window is visible: the allowance is 10 by 40 pixels.
TEST(DialogTest, WithoutMeasurableFrameAllowanceIsTenByForty) {
    Dialog dialog(nullptr, Qt::FramelessWindowHint);
    dialog.resize(200, 100);
    dialog.show();
    ASSERT_EQ(frameOf(dialog), QPoint(0, 0));
    EXPECT_EQ(dialog.pos(), centredAt(areaCentre(dialog), 200, 100, QPoint(10, 40)));
}

TEST(DialogTest, DialogIsCentredOverParentWindow) {
    QWidget top;
    top.setGeometry(100, 120, 400, 300);
    QWidget inner(&top);
    // This widget's own centre is at (135, 155) on the screen, well away from the window's, so
    // centring on the wrong one would fail.
    inner.setGeometry(10, 10, 50, 50);
    top.show();
    Dialog dialog(&inner, Qt::Window);
    dialog.resize(200, 100);
    dialog.show();
    // Centre of the parent's window, not of the inner widget: (300, 270).
    EXPECT_EQ(dialog.pos(), centredAt(QPoint(300, 270), 200, 100, frameOf(top)));
}

TEST(DialogTest, ExplicitlyMovedDialogKeepsItsPlace) {
    Dialog dialog;
    dialog.resize(200, 100);
    dialog.move(5, 7);
    dialog.show();
    EXPECT_EQ(dialog.pos(), QPoint(5, 7));
}

TEST(DialogTest, OwnCentringDoesNotCountAsExplicitMove) {
    Dialog dialog;
    // The first show places the dialog for the larger size. Keeping that place would leave the 200
    // x 100 dialog 100 pixels too far left and 100 too high.
    dialog.resize(400, 300);
    dialog.show();
    dialog.hide();
    dialog.resize(200, 100);
    dialog.show();
    EXPECT_EQ(dialog.pos(), centredAt(areaCentre(dialog), 200, 100, frameOf(dialog)));
}

TEST(DialogTest, DialogLargerThanAreaStartsAtItsEdges) {
    Dialog dialog;
    const QRect desk = availableArea(dialog);
    // Plain centring would start 150 pixels left of the area and 100 above it, before the frame is
    // even taken off, and put the title out of reach.
    dialog.resize(desk.width() + 300, desk.height() + 200);
    dialog.show();
    EXPECT_EQ(dialog.pos(), desk.topLeft());
}

TEST(DialogTest, DialogOverflowingAreaPastParentIsPulledInside) {
    QWidget top;
    const QRect desk = availableArea(top);
    // The parent's centre lies 50 pixels from the right edge and 40 from the bottom, while half
    // the dialog is 100 by 50, so centring would overflow both edges.
    top.setGeometry(desk.right() - 100, desk.bottom() - 80, 100, 80);
    top.show();
    Dialog dialog(&top, Qt::Window);
    dialog.resize(200, 100);
    dialog.show();
    // The allowance comes off here too: with a frame of this size, the dialog's client area ends
    // exactly at the area's right and bottom edges.
    const QPoint frame = frameOf(top);
    EXPECT_EQ(dialog.pos(),
              QPoint(desk.x() + desk.width() - 200 - frame.x(), desk.y() + desk.height() - 100 - frame.y()));
}

}  // namespace
}  // namespace korvo::plugin::ui
