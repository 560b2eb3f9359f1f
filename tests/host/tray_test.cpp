/*
 * Checks the tray icon and the About box of whichever edition the process runs, using real Qt
 * widgets. The tray tests read back the menu, tooltip and icon that SystemTray's setters produce,
 * and compare them with the name and resources in the GUI registry. Menus and modal dialogs block
 * in their own event loop, so a test queues its check with whenModal() before it opens one, and
 * the check closes it. The About box tests build the dialog from aboutDialogParams() and probe its
 * contents, its button style and its handling of Escape.
 */
#include "about_dialog.h"
#include "session/session.h"
#include "system_tray.h"
#include "ui/gui_registry.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace korvo::plugin {
namespace {

// The edition under test, which the suite's application wrote into the configuration.
std::string editionUnderTest() {
    const char* edition = std::getenv("KORVO_TEST_EDITION");
    // An unset and an empty variable both select "korvo.plugin"; the null test must come first,
    // before the pointer is read.
    return edition != nullptr && *edition != '\0' ? edition : "korvo.plugin";
}

const std::string edition = editionUnderTest();
// Must stay below edition: objects in one source file are initialised in the order they are
// written.
const bool mainEdition = edition == "korvo.plugin";

QString editionName() {
    // Read at each call, not kept in a constant, because the registry needs its implementation in
    // place first.
    return QString::fromStdString(ui::GuiRegistry::instance().impl->name());
}

// Runs the check once the modal loop that the action starts is up; the check must close what it opened.
void whenModal(std::function<void()> check) {
    // A zero timer fires on the next pass of an event loop, here the nested one of the menu or
    // dialog. If no loop starts, the check stays queued and could run after the locals it captured
    // are gone.
    QTimer::singleShot(0, qApp, std::move(check));
}

class TrayTest : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so a menu or icon set in one test does not
    // reach the next.
    SystemTray tray{*Session::instance()};

    // Matches the exact text and gives null when no item has it. The menu pointer is not tested,
    // so setMenu() must run before this.
    QAction* action(const QString& text) {
        for (QAction* item : tray.contextMenu()->actions()) {
            if (item->text() == text) {
                return item;
            }
        }
        return nullptr;
    }
};

TEST_F(TrayTest, RunsTheEditionOfItsConfiguration) {
    EXPECT_EQ(ui::GuiRegistry::instance().impl->category(), edition);
}

TEST_F(TrayTest, MenuHoldsTheEditionHeaderThenAboutOnlyInTheMainEditionThenExit) {
    tray.setMenu();
    QMenu* menu = tray.contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->contextMenuPolicy(), Qt::CustomContextMenu);
    const QList<QAction*> actions = menu->actions();
    // Four items are the header, About, a separator and Exit; two are the header and Exit. A wrong
    // size must stop the test, since the lines below index the list.
    ASSERT_EQ(actions.size(), mainEdition ? 4 : 2);
    // The header is a separator that carries text, unlike the textless one above Exit in the main
    // edition.
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[0]->text(), editionName());
    if (mainEdition) {
        EXPECT_EQ(actions[1]->text(), "About");
        EXPECT_TRUE(actions[1]->shortcut().isEmpty());
        EXPECT_TRUE(actions[2]->isSeparator());
        EXPECT_TRUE(actions[2]->text().isEmpty());
    }
    EXPECT_EQ(actions.back()->text(), "Exit");
    EXPECT_TRUE(actions.back()->shortcut().isEmpty());
}

TEST_F(TrayTest, TooltipOfASessionWithoutProtocolEndsWithAnEmptyProtocolLine) {
    tray.setHint();
    // The tray lives in the test's own process, so getpid() gives the id that the tooltip must
    // show.
    const QString expected = QString::fromUtf8("Имя процесса: ") + editionName() +
                             QString::fromUtf8("\nИД процесса: ") + QString::number(::getpid()) +
                             QString::fromUtf8("\nПротокол: ");
    EXPECT_EQ(tray.toolTip(), expected);
}

TEST_F(TrayTest, IconIsTheEditionsSixteenPixelLogo) {
    // A new tray starts without an icon, which proves that the one found below came from
    // setIcon().
    EXPECT_TRUE(tray.icon().isNull());
    tray.setIcon();
    ASSERT_FALSE(tray.icon().isNull());
    EXPECT_TRUE(tray.icon().availableSizes().contains(QSize(16, 16)));
}

TEST_F(TrayTest, ContextActivationOpensTheMenuAtTheCursorOtherReasonsDoNothing) {
    tray.setMenu();
    QMenu* menu = tray.contextMenu();
    // Away from the screen's origin, so a menu opened at a default 0,0 would not pass. The result
    // is compared with QCursor::pos(), which holds even if the platform places the cursor
    // elsewhere.
    QCursor::setPos(120, 80);
    bool shown = false;
    QPoint shownAt;
    whenModal([&] {
        shown = menu->isVisible();
        shownAt = menu->pos();
        // Closing the menu ends its loop and lets the emit below return.
        menu->close();
    });
    emit tray.activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(shown);
    EXPECT_EQ(shownAt, QCursor::pos());
    EXPECT_FALSE(menu->isVisible());

    // Nothing is queued here because these reasons must return at once, with neither this menu nor
    // another popup open.
    for (const auto reason : {QSystemTrayIcon::Unknown, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Trigger,
                              QSystemTrayIcon::MiddleClick}) {
        emit tray.activated(reason);
        EXPECT_FALSE(menu->isVisible()) << reason;
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << reason;
    }
}

TEST_F(TrayTest, AboutActionOpensTheAboutBoxOfTheEdition) {
    tray.setMenu();
    QAction* about = action("About");
    if (!mainEdition) {
        // The other editions have no About item, so there is no box to open and the test ends
        // here.
        EXPECT_EQ(about, nullptr);
        return;
    }
    ASSERT_NE(about, nullptr);
    QString title;
    QString text;
    bool closed = false;
    whenModal([&] {
        auto* dialog = qobject_cast<ui::AboutDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        const auto labels = dialog->findChildren<QLabel*>();
        // The texts of all labels are joined, so the test need not know which one holds the text;
        // a label with only a picture adds nothing.
        for (QLabel* label : labels) {
            text += label->text();
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
        closed = !dialog->isVisible();
        // If Escape did not work, reject() still ends the modal loop, so the test fails instead of
        // hanging in trigger().
        if (!closed) {
            dialog->reject();
        }
    });
    about->trigger();
    EXPECT_TRUE(closed);
    EXPECT_EQ(title, editionName());
    EXPECT_TRUE(text.startsWith(editionName() + "<br/><br/>Официальное приложение " + editionName() +
                                " для работы с СКЗИ и электронной подписью из браузера.<br/><br/>"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("2025")) << text.toStdString();
    EXPECT_TRUE(text.contains("<br/><br/>Внимание!")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("<br/><br/>")) << text.toStdString();
}

TEST(AboutDialogTest, ShowsTitleTextLogosAndOneCloseButton) {
    const ui::AboutDialog::Params params = aboutDialogParams();
    EXPECT_EQ(params.title, editionName());
    EXPECT_EQ(params.smallLogo.toStdString(), ui::GuiRegistry::instance().impl->resource("logo_32x32.png"));
    EXPECT_EQ(params.largeLogo.toStdString(), ui::GuiRegistry::instance().impl->resource("logo_64x64.png"));
    // The name appears once, in the purpose sentence; the dialog itself puts the title in front of
    // the text.
    EXPECT_EQ(params.text.count(editionName()), 1);
    // Purpose, maker, support contacts and legal warning, each closed by an empty line.
    const QStringList parts = params.text.split("<br/><br/>");
    // Four sections, each followed by the break, split into five parts, the last of them empty.
    ASSERT_EQ(parts.size(), 5);
    EXPECT_EQ(parts[0],
              "Официальное приложение " + editionName() + " для работы с СКЗИ и электронной подписью из браузера.");
    EXPECT_TRUE(parts[1].contains("2025"));
    EXPECT_TRUE(parts[3].startsWith("Внимание!"));
    EXPECT_TRUE(parts[4].isEmpty());

    ui::AboutDialog dialog(nullptr, params);
    EXPECT_EQ(dialog.windowTitle(), params.title);
    EXPECT_EQ(dialog.property("qss").toString(), "dialog");
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(dialog.windowIcon().isNull());

    QLabel* logo = nullptr;
    QLabel* text = nullptr;
    // The conditional chooses which pointer is assigned: a label with a picture becomes logo, any
    // other becomes text. Both are checked for null below, in case one kind is absent.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        (!label->pixmap(Qt::ReturnByValue).isNull() ? logo : text) = label;
    }
    ASSERT_NE(logo, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(logo->pixmap(Qt::ReturnByValue).size(), QSize(64, 64));
    EXPECT_EQ(text->text(), params.title + "<br/><br/>" + params.text);
    EXPECT_TRUE(text->wordWrap());
    EXPECT_TRUE(text->openExternalLinks());
    EXPECT_EQ(text->textInteractionFlags(), Qt::TextBrowserInteraction);

    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->buttons().size(), 1);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Close);
    EXPECT_EQ(buttons->buttons().front()->text(), "Close");
    // The box is passed as the widget, and its own style is asked, so a style set on the box alone
    // counts.
    EXPECT_EQ(buttons->style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, nullptr, buttons), 0);

    dialog.show();
    // Close has the reject role in Qt, hence the Rejected result below.
    buttons->buttons().front()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// An application style that puts icons on dialog buttons.
class ButtonIconsStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it wraps.
    ButtonIconsStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Only this one hint is forced to 1; the others keep Fusion's answers.
        return hint == SH_DialogButtonBox_ButtonsHaveIcons ? 1
                                                           : QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

TEST(AboutDialogTest, CloseButtonHasNoIconWhereTheApplicationStyleGivesButtonsIcons) {
    // QApplication takes ownership of the style, so it is not deleted here.
    QApplication::setStyle(new ButtonIconsStyle);
    // The editions' style sheets are applied to the whole application.
    qApp->setStyleSheet("QPushButton { padding: 2px; }");
    // The control case: an ordinary box does get an icon under this style, so the missing icon
    // below is the dialog's doing.
    QDialogButtonBox plain(QDialogButtonBox::Close);
    EXPECT_FALSE(plain.buttons().front()->icon().isNull());
    {
        // The inner scope destroys the dialog before the application's style is replaced.
        ui::AboutDialog dialog(nullptr, aboutDialogParams());
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_TRUE(buttons->buttons().front()->icon().isNull());
    }
    // Style sheet and style belong to the whole process, so both are put back for the tests that
    // follow.
    qApp->setStyleSheet(QString());
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

TEST(AboutDialogTest, ClaimsPlainEscapeInTheShortcutOverridePhaseOnly) {
    ui::AboutDialog dialog(nullptr, aboutDialogParams());
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool claimed;
    };
    const Case cases[] = {
        {Qt::Key_Escape, Qt::NoModifier, true},
        {Qt::Key_Escape, Qt::ShiftModifier, false},
        {Qt::Key_Escape, Qt::ControlModifier, false},
        {Qt::Key_Enter, Qt::NoModifier, false},
    };
    for (const Case& item : cases) {
        // Qt sends ShortcutOverride before it tries shortcuts; a widget that accepts it receives
        // the key as an ordinary press instead.
        QKeyEvent event(QEvent::ShortcutOverride, item.key, item.modifiers);
        // Key events start out accepted, so the flag is cleared first and can be set only by a
        // receiver that claims the key.
        event.ignore();
        const bool handled = QApplication::sendEvent(&dialog, &event);
        EXPECT_EQ(handled && event.isAccepted(), item.claimed) << item.key << " " << item.modifiers;
    }
}

// An application-wide Escape shortcut of another window never sees a plain Escape meant for the About box, which
// closes on it; with a modifier the key takes the usual way and the application's shortcut gets it.
TEST(AboutDialogTest, PlainEscapeClosesTheBoxBeforeApplicationShortcutsSeeIt) {
    QWidget window;
    int plainFired = 0;
    int shiftFired = 0;
    // The application context lets these shortcuts fire while a different window is active, which
    // is what could take Escape from the box.
    auto* plain = new QShortcut(QKeySequence(Qt::Key_Escape), &window, nullptr, nullptr, Qt::ApplicationShortcut);
    auto* shifted =
        new QShortcut(QKeySequence(Qt::SHIFT + Qt::Key_Escape), &window, nullptr, nullptr, Qt::ApplicationShortcut);
    QObject::connect(plain, &QShortcut::activated, [&] { ++plainFired; });
    QObject::connect(shifted, &QShortcut::activated, [&] { ++shiftFired; });
    window.show();

    ui::AboutDialog dialog(nullptr, aboutDialogParams());
    bool openAfterShift = false;
    bool closedByEscape = false;
    whenModal([&] {
        // The Close button has the focus: the text label would claim some keys for itself.
        dialog.findChild<QDialogButtonBox*>()->buttons().front()->setFocus();
        // Shift+Escape goes first because the plain key closes the box. It must raise shiftFired
        // to 1 and leave the box open.
        QTest::keyClick(&dialog, Qt::Key_Escape, Qt::ShiftModifier);
        openAfterShift = dialog.isVisible();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        closedByEscape = !dialog.isVisible();
        if (!closedByEscape) {
            dialog.reject();
        }
    });
    // Blocks until the queued check closes the box, so the flags and counters are final when it
    // returns.
    const int result = dialog.exec();
    EXPECT_TRUE(openAfterShift);
    EXPECT_EQ(shiftFired, 1);
    EXPECT_EQ(plainFired, 0);
    EXPECT_TRUE(closedByEscape);
    EXPECT_EQ(result, QDialog::Rejected);
}

}  // namespace
}  // namespace korvo::plugin
