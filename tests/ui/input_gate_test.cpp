// The input gate of the dialogs with real widgets on the offscreen platform: a window takes no key, click or shortcut
// until it has been shown and active for the delay with none aimed at it, whatever came before it showed; a key or a
// click that comes meanwhile is dropped, never carried in later, and starts the wait again, and so does the window's
// losing the activation; the repeats of a key that went down before never reach an open window.
#include "ui/input_gate.h"

#include "queued_input.h"
#include "testsupport/wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace korvo::plugin::ui {
namespace {

using testsupport::waitForPendingEvents;
using testsupport::waitUntil;
using namespace std::chrono_literals;

// The timers' own slack.
constexpr qint64 atLeastMs = InputGate::delayMs * 9 / 10;

// A window as a dialog is: a field, a button with a shortcut, behind a gate.
class GatedWindow {
public:
    GatedWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        field = new QLineEdit;
        button = new QPushButton("&Go");
        layout->addWidget(field);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        gate = new InputGate(&window, "test window");
    }

    // Shows the window and waits until it is the active one.
    void open() {
        window.show();
        window.activateWindow();
        field->setFocus();
        ASSERT_TRUE(waitUntil([this] { return window.isActiveWindow(); }));
    }

    // What a person does: types into the field, clicks the button and presses its shortcut.
    void act(const QString& text) {
        QTest::keyClicks(field, text);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_G, Qt::AltModifier);
    }

    // The gate opens; the test fails when it has not within the deadline.
    void waitUntilOpen() const {
        ASSERT_TRUE(waitUntil([this] { return gate->isOpen(); }));
    }

    QWidget window;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    InputGate* gate = nullptr;
    int clicks = 0;
};

// Serves events until the clock has run that long: a moment inside the window's wait.
void serveFor(const QElapsedTimer& clock, qint64 ms) {
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() >= ms; }));
}

// Nothing was heard before the window showed, and still it takes nothing until it has been active for the delay;
// then it takes what the person does. A window never shown is open: nobody can type into it.
TEST(InputGateTest, AShownWindowTakesNothingUntilItHasBeenActiveForTheDelay) {
    GatedWindow gated;
    EXPECT_TRUE(gated.gate->isOpen());
    std::vector<bool> changes;
    QObject::connect(gated.gate, &InputGate::openChanged, [&](bool open) { changes.push_back(open); });
    gated.open();
    QElapsedTimer active;
    active.start();
    EXPECT_FALSE(gated.gate->isOpen());
    EXPECT_EQ(changes, std::vector<bool>{false});
    gated.waitUntilOpen();
    EXPECT_GE(active.elapsed(), atLeastMs);
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
    gated.act("12");
    EXPECT_EQ(gated.field->text(), "12");
    // The shortcut clicks a moment later, as it shows the button pressed.
    EXPECT_TRUE(waitUntil([&] { return gated.clicks == 2; })) << "the click and the shortcut";
}

// The wait has an upper bound too: a person who acts 1.3 s after the window became active, by the clock and not by
// anything the window shows, is heard. (The person's time, not the gate's: a longer wait would keep them out.)
TEST(InputGateTest, APersonWhoActsALittleAfterASecondIsHeard) {
    constexpr qint64 personsWaitMs = 1300;
    GatedWindow gated;
    gated.open();
    QElapsedTimer active;
    active.start();
    serveFor(active, personsWaitMs);
    gated.act("12");
    EXPECT_EQ(gated.field->text(), "12");
    EXPECT_TRUE(waitUntil([&] { return gated.clicks == 2; })) << "the click and the shortcut";
}

// A window shown while the person works in another program, which keeps the activation, takes no click: it is shut
// from the moment it shows. (A tool tip stands for it here: the platform never activates one.)
TEST(InputGateTest, AWindowShownButNotActiveTakesNoClick) {
    GatedWindow gated;
    gated.window.setWindowFlags(Qt::ToolTip);
    gated.window.show();
    ASSERT_TRUE(waitForPendingEvents());
    ASSERT_TRUE(gated.window.isVisible());
    EXPECT_FALSE(gated.window.isActiveWindow());
    EXPECT_FALSE(gated.gate->isOpen());
    QTest::mouseClick(gated.button, Qt::LeftButton);
    EXPECT_EQ(gated.clicks, 0);
}

// Each key or click aimed at the shut window, half way through its wait, is dropped and starts the wait again: the
// window opens a whole delay after it, and nothing of it shows once open.
TEST(InputGateTest, AKeyOrClickAimedAtAShutWindowIsDroppedAndStartsTheWaitAgain) {
    const struct {
        const char* what;
        std::function<void(GatedWindow&)> act;
    } cases[] = {
        {"a key typed into the field", [](GatedWindow& w) { QTest::keyClick(w.field, Qt::Key_5); }},
        {"a shortcut", [](GatedWindow& w) { QTest::keyClick(w.field, Qt::Key_G, Qt::AltModifier); }},
        {"a key let go that went down elsewhere",
         [](GatedWindow& w) {
             QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
             QApplication::sendEvent(w.field, &release);
         }},
        {"a click on the button", [](GatedWindow& w) { QTest::mouseClick(w.button, Qt::LeftButton); }},
        {"a click on the window beside its widgets",
         [](GatedWindow& w) { QTest::mouseClick(&w.window, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GatedWindow gated;
        gated.open();
        QElapsedTimer active;
        active.start();
        serveFor(active, InputGate::delayMs / 2);
        ASSERT_FALSE(gated.gate->isOpen());
        c.act(gated);
        QElapsedTimer since;
        since.start();
        gated.waitUntilOpen();
        EXPECT_GE(since.elapsed(), atLeastMs) << "opened " << active.elapsed() << " ms after the activation";
        EXPECT_EQ(gated.field->text(), "") << "a key typed while shut was carried in";
        EXPECT_TRUE(waitForPendingEvents());
        EXPECT_EQ(gated.clicks, 0);
        gated.act("3");
        EXPECT_EQ(gated.field->text(), "3");
    }
}

// On a loaded machine the GUI thread comes late both to the gate's timer and to what the person did meanwhile: the keys
// and clicks made while the window was shut still wait when the delay has run out. They are handled before the window
// opens, dropped, and start the wait again; none of them is taken.
TEST(InputGateTest, WhatCameWhileShutIsDroppedAlsoWhenHandledOnlyAfterTheDelay) {
    for (const fake::QueuedAct& act : fake::queuedActs()) {
        SCOPED_TRACE(act.what);
        GatedWindow gated;
        gated.open();
        ASSERT_FALSE(gated.gate->isOpen());
        fake::queueBehindTheGate([&] { act.post(gated.field, gated.button); });
        QElapsedTimer since;
        since.start();
        gated.waitUntilOpen();
        EXPECT_GE(since.elapsed(), atLeastMs) << "opened with the events still waiting";
        EXPECT_TRUE(waitForPendingEvents());
        EXPECT_EQ(gated.field->text(), "") << "a key typed while shut was carried in";
        EXPECT_EQ(gated.clicks, 0);
        gated.act("3");
        EXPECT_EQ(gated.field->text(), "3");
    }
}

// What the gate handles before it opens may take the window away: hidden, left for another window or destroyed, the
// window does not open (the gate of a destroyed one touches nothing); come back to, it waits the whole delay.
TEST(InputGateTest, AWindowTakenAwayWhileTheGateHearsWhatWaitedStaysShut) {
    QWidget other;
    other.resize(100, 100);
    const struct {
        const char* what;
        std::function<void(std::unique_ptr<GatedWindow>&)> takeAway;
    } cases[] = {
        {"hidden", [](std::unique_ptr<GatedWindow>& gated) { gated->window.hide(); }},
        {"left for another window",
         [&other](std::unique_ptr<GatedWindow>&) {
             other.show();
             other.activateWindow();
         }},
        {"destroyed", [](std::unique_ptr<GatedWindow>& gated) { gated.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto gated = std::make_unique<GatedWindow>();
        gated->open();
        fake::queueBehindTheGate([&] {
            QMetaObject::invokeMethod(
                qApp, [&] { c.takeAway(gated); }, Qt::QueuedConnection);
        });
        QElapsedTimer since;
        since.start();
        serveFor(since, InputGate::delayMs / 5);
        if (!gated) {
            continue;
        }
        EXPECT_FALSE(gated->gate->isOpen());
        if (other.isVisible()) {
            other.hide();
            gated->open();
            since.start();
            gated->waitUntilOpen();
            EXPECT_GE(since.elapsed(), atLeastMs);
        }
    }
}

// Typing on into a shut window, a key less than the delay after the other, keeps it shut however long it goes on.
TEST(InputGateTest, KeysTypedOnKeepAShutWindowShut) {
    GatedWindow gated;
    gated.open();
    QElapsedTimer typing;
    typing.start();
    QElapsedTimer sinceLastKey;
    int keys = 0;
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        EXPECT_FALSE(gated.gate->isOpen()) << "open while keys come " << typing.elapsed() << " ms after the first";
        QTest::keyClick(gated.field, Qt::Key_5);
        sinceLastKey.start();
        if (++keys == 8) {
            typist.stop();
        }
    });
    typist.start(InputGate::delayMs / 3);
    ASSERT_TRUE(waitUntil([&] { return keys == 8 && gated.gate->isOpen(); }));
    EXPECT_GE(sinceLastKey.elapsed(), atLeastMs);
    EXPECT_GE(typing.elapsed(), 2 * InputGate::delayMs);
    EXPECT_EQ(gated.field->text(), "");
}

// Another window takes the activation during the wait, or once the window is open: it takes nothing until it has
// been active again for a whole delay.
TEST(InputGateTest, LosingTheActivationStartsTheWaitAgain) {
    GatedWindow gated;
    QWidget other;
    other.resize(100, 100);
    const auto leaveAndComeBack = [&](qint64 awayMs) {
        other.show();
        other.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return !gated.window.isActiveWindow(); }));
        EXPECT_FALSE(gated.gate->isOpen());
        QElapsedTimer away;
        away.start();
        serveFor(away, awayMs);
        EXPECT_FALSE(gated.gate->isOpen()) << "opened while another window was active";
        other.hide();
        gated.window.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return gated.window.isActiveWindow(); }));
    };

    gated.open();
    QElapsedTimer active;
    active.start();
    serveFor(active, InputGate::delayMs / 2);
    leaveAndComeBack(InputGate::delayMs);
    QElapsedTimer back;
    back.start();
    EXPECT_FALSE(gated.gate->isOpen());
    gated.waitUntilOpen();
    EXPECT_GE(back.elapsed(), atLeastMs);

    leaveAndComeBack(0);
    back.start();
    QTest::keyClicks(gated.field, "4");
    gated.waitUntilOpen();
    EXPECT_GE(back.elapsed(), atLeastMs);
    EXPECT_EQ(gated.field->text(), "");
    gated.act("5");
    EXPECT_EQ(gated.field->text(), "5");
}

// A key that went down before the window took input repeats into it: the repeats and its release never reach it,
// and the window holds back everything until it has been quiet for the delay again; a key pressed afresh gets in.
TEST(InputGateTest, AKeyDownFromBeforeNeverReachesAnOpenWindow) {
    GatedWindow gated;
    gated.open();
    gated.waitUntilOpen();
    // The Alt of the Alt-Tab that brought the window up, let go here, types nothing and holds nothing back.
    QKeyEvent alt(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(gated.field, &alt);
    EXPECT_TRUE(gated.gate->isOpen());
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", true);
    QApplication::sendEvent(gated.field, &repeat);
    EXPECT_FALSE(gated.gate->isOpen());
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(gated.field, &release);
    QElapsedTimer released;
    released.start();
    QTest::keyClicks(gated.field, "bc");
    EXPECT_EQ(gated.field->text(), "");
    gated.waitUntilOpen();
    EXPECT_GE(released.elapsed(), atLeastMs);

    // Once open: a repeat pair that the system did not mark (a release and a press of one time) of a key held from
    // before is dropped; the key pressed afresh gets in, and so do its own repeats.
    QKeyEvent pairRelease(QEvent::KeyRelease, Qt::Key_D, Qt::NoModifier, "d");
    pairRelease.setTimestamp(9000);
    QApplication::sendEvent(gated.field, &pairRelease);
    QKeyEvent pairPress(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, "d");
    pairPress.setTimestamp(9000);
    QApplication::sendEvent(gated.field, &pairPress);
    EXPECT_EQ(gated.field->text(), "");
    gated.waitUntilOpen();
    QKeyEvent fresh(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, "e");
    fresh.setTimestamp(12000);
    QApplication::sendEvent(gated.field, &fresh);
    QKeyEvent ownRepeat(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, "e", true);
    QApplication::sendEvent(gated.field, &ownRepeat);
    EXPECT_EQ(gated.field->text(), "ee");
    // A key typed twice within one millisecond, as a program types, is typed twice.
    for (const auto& [type, time] : {std::make_pair(QEvent::KeyRelease, 12100), std::make_pair(QEvent::KeyPress, 12100),
                                     std::make_pair(QEvent::KeyRelease, 12101)}) {
        QKeyEvent key(type, Qt::Key_E, Qt::NoModifier, "e");
        key.setTimestamp(static_cast<unsigned long>(time));
        QApplication::sendEvent(gated.field, &key);
    }
    EXPECT_EQ(gated.field->text(), "eee");
    EXPECT_TRUE(gated.gate->isOpen());
}

// Keys typed into an open window, one after another in the same memory, and a Tab whose release comes to the next
// widget, are the person's own: the window stays open.
TEST(InputGateTest, TypingAndTabbingInAnOpenWindowKeepItOpen) {
    GatedWindow gated;
    gated.open();
    gated.waitUntilOpen();
    // As the platform delivers them: each in the same place on the stack.
    const auto deliver = [](QWidget* to, QEvent::Type type, int key, const QString& text) {
        QKeyEvent event(type, key, Qt::NoModifier, text);
        QApplication::sendEvent(to, &event);
    };
    for (const QChar digit : QString("1234")) {
        deliver(gated.field, QEvent::KeyPress, digit.unicode(), digit);
        deliver(gated.field, QEvent::KeyRelease, digit.unicode(), digit);
    }
    deliver(gated.field, QEvent::KeyPress, Qt::Key_Tab, QString());
    ASSERT_EQ(QApplication::focusWidget(), gated.button);
    deliver(gated.button, QEvent::KeyRelease, Qt::Key_Tab, QString());
    EXPECT_TRUE(gated.gate->isOpen());
    QTest::keyClick(gated.button, Qt::Key_Space);
    EXPECT_EQ(gated.clicks, 1);
    EXPECT_EQ(gated.field->text(), "1234");
}

}  // namespace
}  // namespace korvo::plugin::ui
