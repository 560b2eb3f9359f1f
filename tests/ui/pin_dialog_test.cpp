/*
 * Drives a PinDialog by setting text, clicking and sending key events, then checks what it shows
 * and which PINs reached the handle behind it. Each test gives the dialog a FakeAuthHandle, whose
 * tried list holds the attempts in order. An attempt runs from a timer, so a test goes back to the
 * event loop with fake::waitForCheck before it looks at the outcome. A test that shows the dialog
 * must also wait for activation and then for the input gate to open. Handles here have no session,
 * except in the last test, where a cached PIN logs in during construction.
 */
#include "ui/pin_dialog.h"

#include "fake_auth_handle.h"
#include "queued_input.h"
#include "session/session.h"
#include "shared/cache.h"
#include "testsupport/wait_until.h"
#include "ui/gui_registry.h"
#include "ui/input_gate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QTest>

#include <algorithm>
#include <string>
#include <vector>

namespace korvo::plugin::ui {
namespace {

using fake::FakeAuthHandle;

bool second() {
    return GuiRegistry::instance().isSecondEdition();
}

std::shared_ptr<FakeAuthHandle> sessionlessHandle(FakeAuthHandle::Script script = {}) {
    // Set after the caller's values, so a test can script other fields, such as lockedFromStart,
    // but gets no session whatever it passes.
    script.withSession = false;
    return std::make_shared<FakeAuthHandle>("dialog", script);
}

// Finds a frame by its dynamic "qss" property, searching nested children too, and returns the
// first match. Null means no frame has the role, which the layout test uses to show that the main
// edition has no "passwordFrame".
QFrame* frameWithRole(const PinDialog& dialog, const char* role) {
    for (QFrame* frame : dialog.findChildren<QFrame*>()) {
        if (frame->property("qss").toString() == role) {
            return frame;
        }
    }
    return nullptr;
}

QString qss(const QObject* object) {
    return object->property("qss").toString();
}

void expectMargins(const QLayout* layout, const QMargins& margins, int spacing) {
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), margins);
    EXPECT_EQ(layout->spacing(), spacing);
}

TEST(PinDialogTest, WindowFollowsTheEditionsLayout) {
    const auto handle = sessionlessHandle();
    PinDialog dialog(nullptr, handle);
    const QSize size = second() ? QSize(500, 315) : QSize(515, 225);
    EXPECT_EQ(dialog.sizeHint(), size);
    EXPECT_EQ(dialog.minimumSize(), size);
    EXPECT_EQ(dialog.maximumSize(), size);
    EXPECT_EQ(dialog.windowTitle().toStdString(), GuiRegistry::instance().impl->name());
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.font().family(), "Segoe UI");
    EXPECT_EQ(dialog.font().pointSize(), 14);
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_EQ(qss(&dialog), "dialog");
    // Nonzero as long as no PIN has been accepted; after a correct one the same call gives 0.
    EXPECT_NE(dialog.login(), 0);

    QLabel* prompt = fake::labelWithText(dialog, QString::fromUtf8("Введите ПИН-код токена"));
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(qss(prompt), "h4Label");
    QLineEdit* edit = fake::pinEdit(dialog);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(qss(edit), "passwordLineEdit");
    QToolButton* clear = fake::clearButton(dialog);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->parentWidget(), edit);
    // isHidden() tells whether the button itself is hidden. isVisible() would be false for every
    // child here, because the dialog is never shown.
    EXPECT_TRUE(clear->isHidden());
    EXPECT_TRUE(clear->autoRaise());
    EXPECT_EQ(clear->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(qss(clear), "clearButton");
    QCheckBox* remember = fake::rememberBox(dialog);
    ASSERT_NE(remember, nullptr);
    EXPECT_EQ(remember->text(), QString::fromUtf8("Запомнить ПИН"));
    EXPECT_EQ(qss(remember), "passwordCheckBox");
    EXPECT_FALSE(remember->isChecked());
    QPushButton* ok = fake::button(dialog, "defaultButton");
    QPushButton* cancel = fake::button(dialog, "cancelButton");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_TRUE(ok->isDefault());
    ASSERT_NE(frameWithRole(dialog, "passwordLine"), nullptr);
    EXPECT_EQ(frameWithRole(dialog, "passwordLine")->frameShape(), QFrame::HLine);
    QFrame* nav = frameWithRole(dialog, "navFrame");
    ASSERT_NE(nav, nullptr);
    expectMargins(dialog.layout(), QMargins(0, 0, 0, 0), second() ? 2 : 4);

    if (!second()) {
        EXPECT_EQ(edit->minimumWidth(), 490);
        EXPECT_EQ(edit->maximumWidth(), 490);
        // The button is a child of the field, so this is in the field's coordinates: 455 + 26 =
        // 481, which leaves 9 of the 490 pixels free on its right.
        EXPECT_EQ(clear->geometry(), QRect(455, 0, 26, 26));
        EXPECT_FALSE(clear->icon().isNull());
        EXPECT_EQ(frameWithRole(dialog, "passwordFrame"), nullptr);
        expectMargins(nav->layout(), QMargins(0, 16, 16, 20), 12);
        expectMargins(prompt->parentWidget()->layout(), QMargins(12, 25, 12, 7), 4);
    } else {
        EXPECT_EQ(edit->maximumWidth(), QWIDGETSIZE_MAX);
        EXPECT_EQ(clear->geometry(), QRect(374, 17, 24, 24));
        EXPECT_TRUE(clear->icon().isNull());
        QFrame* password = frameWithRole(dialog, "passwordFrame");
        ASSERT_NE(password, nullptr);
        EXPECT_EQ(prompt->parentWidget(), password);
        expectMargins(password->layout(), QMargins(0, 0, 0, 0), 5);
        expectMargins(password->parentWidget()->layout(), QMargins(24, 14, 24, 8), 0);
        expectMargins(nav->layout(), QMargins(24, 14, 24, 16), 24);
    }
}

TEST(PinDialogTest, FailedAttemptsShowTheErrorAndGrowTheSecondEditionOnce) {
    const auto handle = sessionlessHandle();
    PinDialog dialog(nullptr, handle);
    const QString errorText = QString::fromUtf8("Неверный ПИН-код");
    EXPECT_EQ(fake::labelWithText(dialog, errorText), nullptr);
    const int height = dialog.height();

    // Two rounds are needed to tell growing once from growing each time: the second edition goes
    // from 315 to 335 on the first failure and must still be 335 after the second. The main
    // edition keeps its starting height.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        fake::enterPin(dialog, "0000");
        QLabel* error = fake::labelWithText(dialog, errorText);
        ASSERT_NE(error, nullptr);
        EXPECT_FALSE(error->isHidden());
        EXPECT_EQ(qss(error), second() ? "errorLabel" : "h4Label");
        EXPECT_TRUE(fake::pinEdit(dialog)->text().isEmpty());
        EXPECT_EQ(qss(fake::clearButton(dialog)), "clearButtonWrong");
        EXPECT_EQ(qss(fake::pinEdit(dialog)), "passwordLineEdit");
        EXPECT_EQ(dialog.height(), second() ? 335 : height);
        EXPECT_EQ(dialog.result(), 0);
    }
    EXPECT_EQ(handle->tried, (std::vector<std::string>{"0000", "0000"}));
    fake::enterPin(dialog, "1234");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.login(), 0);
}

TEST(PinDialogTest, EmptyFieldKeepsOkDisabledUntilTyping) {
    const auto handle = sessionlessHandle();
    PinDialog dialog(nullptr, handle);
    QPushButton* ok = fake::button(dialog, "defaultButton");
    // A fresh dialog has OK enabled although the field is empty, so this click does start a check,
    // and the handle records one attempt with an empty PIN. When that fails OK goes disabled, and
    // the first character typed enables it again.
    ok->click();
    fake::waitForCheck(dialog);
    EXPECT_EQ(handle->tried, std::vector<std::string>{""});
    EXPECT_FALSE(ok->isEnabled());
    fake::pinEdit(dialog)->setText("1");
    EXPECT_TRUE(ok->isEnabled());
}

TEST(PinDialogTest, ReturnAndEnterActAsOkEvenWhileOkIsDisabled) {
    const auto handle = sessionlessHandle();
    PinDialog dialog(nullptr, handle);
    QLineEdit* edit = fake::pinEdit(dialog);
    fake::button(dialog, "defaultButton")->setEnabled(false);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        edit->setText("0000");
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Sent straight to the field and handled before the call returns, so the dialog needs
        // neither focus nor to be shown.
        QCoreApplication::sendEvent(edit, &press);
        // The check must finish before the next round, since an OK during a running check is
        // ignored and the second attempt would be missing.
        fake::waitForCheck(dialog);
    }
    EXPECT_EQ(handle->tried, (std::vector<std::string>{"0000", "0000"}));
    // Other keys must pass through to the field. The failed attempt emptied it, so the text is
    // exactly "a".
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(edit, &other);
    EXPECT_EQ(handle->tried.size(), 2U);
    EXPECT_EQ(edit->text(), "a");
}

// OK shows the busy overlay and returns to the event loop at once: the PIN is tried a moment later by a timer, never
// while the GUI thread sleeps. A second OK meanwhile starts no second try; closing the dialog meanwhile tries nothing.
TEST(PinDialogTest, PinIsTriedByATimerWhileTheEventLoopRuns) {
    const auto handle = sessionlessHandle();
    PinDialog dialog(nullptr, handle);
    fake::pinEdit(dialog)->setText("0000");
    QElapsedTimer clock;
    clock.start();
    fake::button(dialog, "defaultButton")->click();
    EXPECT_TRUE(dialog.isChecking());
    EXPECT_TRUE(handle->tried.empty());
    QLabel* busy = fake::labelWithText(dialog, QString::fromUtf8("Проверка..."));
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->isVisibleTo(&dialog));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return counts as OK, but a check is pending, so it must add nothing: the list below holds
    // one "0000", not two.
    QCoreApplication::sendEvent(fake::pinEdit(dialog), &press);
    fake::waitForCheck(dialog);
    // The clock started before the click, so it covers the whole delay. An attempt made inside the
    // click handler could end well under this bound.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_EQ(handle->tried, std::vector<std::string>{"0000"});
    EXPECT_FALSE(busy->isVisibleTo(&dialog));

    fake::pinEdit(dialog)->setText("1234");
    // 1234 is the PIN this handle accepts, so a check that outlived Cancel would both add a second
    // attempt and accept the dialog. The size staying 1 and the Rejected result rule out both.
    fake::button(dialog, "defaultButton")->click();
    fake::button(dialog, "cancelButton")->click();
    EXPECT_FALSE(dialog.isChecking());
    ASSERT_TRUE(testsupport::waitForPendingEvents());
    EXPECT_EQ(handle->tried.size(), 1u);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(PinDialogTest, ClearButtonFollowsTheField) {
    const auto handle = sessionlessHandle();
    PinDialog dialog(nullptr, handle);
    QLineEdit* edit = fake::pinEdit(dialog);
    QToolButton* clear = fake::clearButton(dialog);
    edit->setText("12");
    EXPECT_FALSE(clear->isHidden());
    edit->setText("");
    EXPECT_TRUE(clear->isHidden());
    edit->setText("12");
    clear->click();
    EXPECT_TRUE(clear->isHidden());
    EXPECT_TRUE(edit->text().isEmpty());
    // An empty field alone does not disable OK: here no attempt has failed.
    EXPECT_TRUE(fake::button(dialog, "defaultButton")->isEnabled());
}

TEST(PinDialogTest, LockedHandleDisablesEntry) {
    FakeAuthHandle::Script script;
    script.lockedFromStart = true;
    const auto handle = sessionlessHandle(script);
    PinDialog dialog(nullptr, handle);
    EXPECT_FALSE(fake::pinEdit(dialog)->isEnabled());
    EXPECT_FALSE(fake::labelWithText(dialog, QString::fromUtf8("Введите ПИН-код токена"))->isEnabled());
    EXPECT_FALSE(fake::button(dialog, "defaultButton")->isEnabled());
    EXPECT_TRUE(fake::button(dialog, "cancelButton")->isEnabled());
    // Only the main edition ties the check box to the lock.
    EXPECT_EQ(fake::rememberBox(dialog)->isEnabled(), second());
    fake::pinEdit(dialog)->setText("1");
    EXPECT_FALSE(fake::button(dialog, "defaultButton")->isEnabled());
}

// Shown, the dialog takes no key and no click until it has been active a moment with none aimed at it, and shows it:
// its field, "remember" and buttons are disabled. A click on "remember" and keys with Return meanwhile tick nothing
// and try nothing; then the field has the focus and the person types straight in. A key held from before shuts it
// again, and the field has the focus back once it opens.
TEST(PinDialogTest, ShownItTakesNoInputUntilActiveAMomentAndShowsIt) {
    const auto handle = sessionlessHandle();
    PinDialog dialog(nullptr, handle);
    QLineEdit* edit = fake::pinEdit(dialog);
    QCheckBox* remember = fake::rememberBox(dialog);
    const std::vector<QWidget*> entry = {edit, remember, fake::button(dialog, "defaultButton"),
                                         fake::button(dialog, "cancelButton")};
    // Both checks look at all four widgets and are not opposites: with one widget enabled and
    // three disabled, both are false, so a half-shut dialog fails either expectation.
    const auto enabled = [&] {
        return std::all_of(entry.begin(), entry.end(), [](const QWidget* w) { return w->isEnabled(); });
    };
    const auto disabled = [&] {
        return std::none_of(entry.begin(), entry.end(), [](const QWidget* w) { return w->isEnabled(); });
    };
    // The gate starts with showing, which is why tests that never show the dialog can click and
    // type without waiting.
    EXPECT_TRUE(enabled()) << "a dialog never shown";
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog.isActiveWindow(); }));
    EXPECT_FALSE(fake::takesInput(dialog));
    EXPECT_TRUE(disabled());
    QTest::mouseClick(remember, Qt::LeftButton);
    QTest::keyClicks(&dialog, "1234");
    QTest::keyClick(&dialog, Qt::Key_Return);
    ASSERT_TRUE(fake::waitUntilInputTaken(dialog));
    EXPECT_TRUE(enabled());
    EXPECT_FALSE(remember->isChecked());
    EXPECT_EQ(edit->text(), "");
    EXPECT_TRUE(handle->tried.empty());
    EXPECT_EQ(QApplication::focusWidget(), edit);

    // The last argument marks the event as auto-repeat, which is how Qt reports a key held down.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(edit, &repeat);
    EXPECT_FALSE(fake::takesInput(dialog));
    EXPECT_TRUE(disabled());
    // A disabled widget cannot keep the focus, so the dialog has to hand it back when it opens.
    // The next wait and the focus check after it cover that.
    EXPECT_NE(QApplication::focusWidget(), edit);
    ASSERT_TRUE(fake::waitUntilInputTaken(dialog));
    EXPECT_TRUE(handle->tried.empty()) << "a held Return tried a PIN";
    ASSERT_EQ(QApplication::focusWidget(), edit);
    // Keys go to whichever widget has the focus rather than to edit, as real typing would, so no
    // click into the field is needed first.
    QTest::keyClicks(QApplication::focusWidget(), "1234");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    fake::waitForCheck(dialog);
    EXPECT_EQ(handle->tried, std::vector<std::string>{"1234"});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// What the person did while the dialog was shut and a busy GUI thread handles only once the dialog's delay has run out
// (keys, a click on "remember", Return, a held key) is dropped and starts the wait again: nothing is typed, ticked or
// tried, and the PIN typed once the dialog takes input is.
TEST(PinDialogTest, WhatCameWhileShutIsDroppedAlsoWhenHandledOnlyAfterTheDelay) {
    for (const fake::QueuedAct& act : fake::queuedActs()) {
        SCOPED_TRACE(act.what);
        const auto handle = sessionlessHandle();
        PinDialog dialog(nullptr, handle);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(testsupport::waitUntil([&] { return dialog.isActiveWindow(); }));
        ASSERT_TRUE(fake::heldShut(dialog));
        fake::queueBehindTheGate([&] { act.post(fake::pinEdit(dialog), fake::rememberBox(dialog)); });
        // Started after the events are queued: if they failed to restart the wait, the gate would
        // open on the delay counted from showing, and the time measured here would come out short.
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(fake::waitUntilInputTaken(dialog));
        // One tenth of slack allows for a timer that fires a little early. Multiplying before
        // dividing matters, as 9 / 10 in integers is 0.
        EXPECT_GE(since.elapsed(), InputGate::delayMs * 9 / 10) << "opened with the events still waiting";
        ASSERT_TRUE(testsupport::waitForPendingEvents());
        fake::waitForCheck(dialog);
        EXPECT_EQ(fake::pinEdit(dialog)->text(), "");
        EXPECT_FALSE(fake::rememberBox(dialog)->isChecked());
        EXPECT_TRUE(handle->tried.empty());
        fake::enterPin(dialog, "1234");
        EXPECT_EQ(handle->tried, std::vector<std::string>{"1234"});
    }
}

TEST(PinDialogTest, CachedPinThatLogsInBuildsNoWidgets) {
    // The cache hangs on the process-wide Session, so it is emptied before and after to keep
    // entries from passing between tests.
    fake::clearCache();
    // The second part of the key must equal the name given to the handle below, or the dialog
    // would not find the PIN.
    Session::instance()->cache().store(Cache::key("category_test", "cached"), "1234");
    const auto handle = std::make_shared<FakeAuthHandle>("cached", FakeAuthHandle::Script());
    {
        PinDialog dialog(nullptr, handle);
        EXPECT_EQ(dialog.login(), 0);
        // The cached PIN is tried in the constructor, and success there skips building the widgets
        // altogether.
        EXPECT_TRUE(dialog.findChildren<QWidget*>().isEmpty());
        EXPECT_EQ(handle->tried, std::vector<std::string>{"1234"});
        const auto cached = dialog.getCache();
        ASSERT_TRUE(cached);
        EXPECT_EQ(*cached, "1234");
        dialog.removeCache();
        EXPECT_FALSE(fake::cachedPin("cached"));
        EXPECT_FALSE(dialog.getCache());
        dialog.setCache("4321");
    }
    std::string pin;
    // Read after the dialog's scope has ended, so the PIN set through it must outlive it.
    EXPECT_TRUE(fake::cachedPin("cached", &pin));
    EXPECT_EQ(pin, "4321");
    fake::clearCache();
}

}  // namespace
}  // namespace korvo::plugin::ui
