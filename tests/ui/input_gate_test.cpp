// The input gate of the dialogs with real widgets on the offscreen platform: a window that opens just after another
// one closed, or just after a key, takes no keys, clicks or shortcuts until it has been active and the keyboard quiet
// for the delay, and none of the keys typed meanwhile reaches it later; keys typed on keep it shut; the repeats of a
// key that went down before never reach an open window; a gate that arms on every activation does so again after the
// window was left.
#include "ui/input_gate.h"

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

namespace korvo::plugin::ui {
namespace {

using testsupport::waitUntil;
using namespace std::chrono_literals;

constexpr auto delay = std::chrono::milliseconds(InputGate::delayMs);
// The timers' own slack.
constexpr qint64 atLeastMs = InputGate::delayMs * 9 / 10;

// A window as a dialog is: a field, a button with a shortcut, behind a gate.
class GatedWindow {
public:
    explicit GatedWindow(InputGate::Arming arming) {
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit;
        button = new QPushButton("&Go");
        layout->addWidget(field);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        gate = new InputGate(&window, arming, "test window");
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

    QWidget window;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    InputGate* gate = nullptr;
    int clicks = 0;
};

void waitUntilSettled() {
    ASSERT_TRUE(waitUntil([] { return InputGate::settled(); }));
}

TEST(InputGateTest, AWindowThatOpensJustAfterAnotherClosesOrAKeyTakesNothingUntilQuiet) {
    const struct {
        const char* what;
        std::function<void()> before;
        bool shut;
    } cases[] = {
        {"nothing happened for a while", [] {}, false},
        {"another dialog closed just before",
         [] {
             GatedWindow other(InputGate::Arming::whenUnsettled);
             other.window.show();
             other.window.hide();
         },
         true},
        {"a key was pressed elsewhere just before",
         [] {
             QLineEdit elsewhere;
             QTest::keyClick(&elsewhere, Qt::Key_A);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        waitUntilSettled();
        c.before();
        GatedWindow gated(InputGate::Arming::whenUnsettled);
        gated.open();
        EXPECT_EQ(gated.gate->isOpen(), !c.shut);
        gated.act("12");
        QElapsedTimer sinceLastKey;
        sinceLastKey.start();
        if (!c.shut) {
            EXPECT_EQ(gated.field->text(), "12");
            // The shortcut clicks a moment later, as it shows the button pressed.
            EXPECT_TRUE(waitUntil([&] { return gated.clicks == 2; })) << "the click and the shortcut";
            continue;
        }
        EXPECT_EQ(gated.field->text(), "");
        ASSERT_TRUE(waitUntil([&] { return gated.gate->isOpen(); }));
        EXPECT_GE(sinceLastKey.elapsed(), atLeastMs);
        EXPECT_EQ(gated.field->text(), "") << "a key typed while shut was carried in";
        EXPECT_EQ(gated.clicks, 0);
        gated.act("3");
        EXPECT_EQ(gated.field->text(), "3");
        EXPECT_TRUE(waitUntil([&] { return gated.clicks == 2; }));
    }
}

// Typing on into a shut window, a key less than the delay after the other, keeps it shut however long it goes on.
TEST(InputGateTest, KeysTypedOnKeepAShutWindowShut) {
    waitUntilSettled();
    {
        GatedWindow closed(InputGate::Arming::whenUnsettled);
        closed.window.show();
    }
    GatedWindow gated(InputGate::Arming::whenUnsettled);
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

// A key that went down before the window took input repeats into it: the repeats and its release never reach it, and
// a window of the queue holds back everything until the keyboard is quiet; a key pressed afresh gets in.
TEST(InputGateTest, AKeyDownFromBeforeNeverReachesAnOpenWindow) {
    waitUntilSettled();
    GatedWindow gated(InputGate::Arming::whenUnsettled);
    gated.open();
    ASSERT_TRUE(gated.gate->isOpen());
    // The Alt of the Alt-Tab that brought the window up, let go here, types nothing and holds nothing back.
    QKeyEvent alt(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(gated.field, &alt);
    EXPECT_TRUE(gated.gate->isOpen());
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", true);
    QApplication::sendEvent(gated.field, &repeat);
    EXPECT_FALSE(gated.gate->isOpen());
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(gated.field, &release);
    QTest::keyClicks(gated.field, "bc");
    EXPECT_EQ(gated.field->text(), "");
    ASSERT_TRUE(waitUntil([&] { return gated.gate->isOpen(); }));

    // Once open: a repeat pair that the system did not mark (a release and a press of one time) of a key held from
    // before is dropped; the key pressed afresh gets in, and so do its own repeats.
    QKeyEvent pairRelease(QEvent::KeyRelease, Qt::Key_D, Qt::NoModifier, "d");
    pairRelease.setTimestamp(9000);
    QApplication::sendEvent(gated.field, &pairRelease);
    QKeyEvent pairPress(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, "d");
    pairPress.setTimestamp(9000);
    QApplication::sendEvent(gated.field, &pairPress);
    EXPECT_EQ(gated.field->text(), "");
    ASSERT_TRUE(waitUntil([&] { return gated.gate->isOpen(); }));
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
    waitUntilSettled();
    GatedWindow gated(InputGate::Arming::whenUnsettled);
    gated.open();
    ASSERT_TRUE(gated.gate->isOpen());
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

// "Sign files": shut whenever its window shows or becomes active, open once it has been active for the delay; a
// window of the queue that becomes active again when all is quiet takes input at once.
TEST(InputGateTest, AGateOfEveryActivationShutsAgainWhenItsWindowComesBack) {
    waitUntilSettled();
    GatedWindow gated(InputGate::Arming::whenUnsettled);
    auto* signGate = new InputGate(gated.button, InputGate::Arming::everyActivation, "test button");
    gated.open();
    QElapsedTimer active;
    active.start();
    EXPECT_TRUE(gated.gate->isOpen());
    EXPECT_FALSE(signGate->isOpen());
    QTest::mouseClick(gated.button, Qt::LeftButton);
    EXPECT_EQ(gated.clicks, 0);
    ASSERT_TRUE(waitUntil([&] { return signGate->isOpen(); }));
    EXPECT_GE(active.elapsed(), atLeastMs);
    QTest::mouseClick(gated.button, Qt::LeftButton);
    EXPECT_EQ(gated.clicks, 1);

    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !gated.window.isActiveWindow(); }));
    EXPECT_FALSE(signGate->isOpen());
    other.hide();
    ASSERT_TRUE(waitUntil([&] { return InputGate::settled(); }));
    gated.window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return gated.window.isActiveWindow(); }));
    active.start();
    EXPECT_TRUE(gated.gate->isOpen());
    EXPECT_FALSE(signGate->isOpen());
    ASSERT_TRUE(waitUntil([&] { return signGate->isOpen(); }));
    EXPECT_GE(active.elapsed(), atLeastMs);
}

}  // namespace
}  // namespace korvo::plugin::ui
