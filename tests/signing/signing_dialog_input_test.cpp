// When "Sign files" of the signing dialog takes input: once every document is shown, and once its window has been
// active for the delay, again after the window was left; the repeats of a key held down from before never press it.
// Until the window takes input its buttons show disabled, and a click on them does nothing.
#include "signing_dialog_fixture.h"

#include "queued_input.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QtTest/QTest>

namespace korvo::plugin::signing_test {
namespace {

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

// On a loaded machine the GUI thread comes late to the window's delay and to what the person did while the window was
// shut: a key, a key let go, a click on "Sign files", Return, a held key. All of it is dropped and starts the wait
// again: "Sign files" is offered a whole delay later, and nothing is signed.
TEST_F(SigningDialog, WhatCameWhileShutIsDroppedAlsoWhenHandledOnlyAfterTheDelay) {
    loading.open();
    signing.open();
    for (const ui::fake::QueuedAct& act : ui::fake::queuedActs()) {
        SCOPED_TRACE(act.what);
        VisualizationDialog& dialog = open(params({text}, true));
        ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
        // Left and come back to, so that the window's wait begins with every page shown.
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return !dialog.isActiveWindow(); }));
        other.hide();
        dialog.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return dialog.isActiveWindow(); }));
        QPushButton* sign = button("signButton");
        ASSERT_FALSE(sign->isEnabled());
        ui::fake::queueBehindTheGate([&] { act.post(sign, sign); });
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(waitUntil([&] { return sign->isEnabled(); })) << "\"Sign files\" is never offered";
        EXPECT_GE(since.elapsed(), VisualizationDialog::inputDelayMs * 9 / 10) << "offered with the events waiting";
        ASSERT_TRUE(waitForPendingEvents());
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
        ASSERT_TRUE(waitForPendingEvents());
        EXPECT_EQ(signCalls.load(), 0);
        EXPECT_EQ(result, -1);
        destroyDialog();
    }
}

// Until the window takes input it shows it: "Sign files", "Cancel" and "Choose certificate" are disabled, and a click
// on "Cancel" meant for what was there before asks nothing. Once it takes input they are offered (the edition's
// "Choose certificate" as it has it) and the focus is where the user goes next.
TEST_F(SigningDialog, TheWindowShowsItTakesNoInputAndAClickMeanwhileDoesNothing) {
    loading.open();
    signing.open();
    VisualizationDialog& dialog = open(params({text}, false));
    ASSERT_TRUE(waitUntil([&] { return dialog.isActiveWindow(); }));
    QPushButton* cancel = button("cancelButton");
    QPushButton* choose = button("chooseCertificateButton");
    EXPECT_FALSE(button("signButton")->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_FALSE(choose->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitForPendingEvents());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible())
            << "a click before the window took input asks to cancel";
    }
    ASSERT_TRUE(waitUntil([&] { return cancel->isEnabled(); })) << "Cancel is never offered";
    EXPECT_EQ(choose->isEnabled(), edition().chooseCertificate);
    if (edition().chooseCertificate) {
        EXPECT_EQ(dialog.focusWidget(), choose);
    }
    EXPECT_EQ(result, -1);
}

// The pages of a request of many documents are made while the window shows: none of their widgets flashes up as a
// window of its own, which would take the activation from the dialog and keep it from ever taking input.
TEST_F(SigningDialog, ADialogOfManyDocumentsKeepsTheActivationWhileItsPagesAreMade) {
    loading.open();
    std::vector<fs::path> files;
    for (int i = 0; i < 30; ++i) {
        files.push_back(temp.path() / ("счёт " + std::to_string(i) + ".txt"));
        testsupport::writeFile(files.back(), "Pay " + std::to_string(i) + " RUB\n");
    }
    const EventClock otherWindow([](QObject* watched, QEvent* event) {
        return event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
               qobject_cast<VisualizationDialog*>(watched) == nullptr;
    });
    VisualizationDialog& dialog = open(params(files, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    EXPECT_FALSE(otherWindow.last.has_value()) << "a window other than the dialog showed";
    EXPECT_TRUE(dialog.isActiveWindow());
    EXPECT_TRUE(waitUntil([&] { return button("signButton")->isEnabled(); })) << "the dialog never took input";
}

// A signature that succeeded closes the window by itself also when another window took the activation meanwhile: the
// buttons shown disabled then are still the dialog's to close with.
TEST_F(SigningDialog, ASignedWindowClosesByItselfAlsoWhenLeft) {
    loading.open();
    signing.open();
    VisualizationDialog& dialog = open(params({text}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    clickSign();
    ASSERT_TRUE(waitUntil([&] { return !message->method.result.empty(); }));
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !dialog.isActiveWindow(); }));
    EXPECT_FALSE(button("cancelButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return result != -1; })) << "the signed window stays open while left";
    EXPECT_EQ(result, QDialog::Accepted);
}

}  // namespace
}  // namespace korvo::plugin::signing_test
