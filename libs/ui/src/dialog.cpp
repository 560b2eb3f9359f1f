/*
 * Runs a plain widget as a modal-style dialog: exec() shows it and blocks in a nested event loop
 * until done() leaves that loop with the result code. Each non-spontaneous show centres the window
 * over its parent's window, or on a screen when there is no parent, unless someone has already
 * moved it. The placement works axis by axis and allows for the window frame.
 */
#include "ui/dialog.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QShowEvent>

#include <algorithm>

namespace korvo::plugin::ui {

namespace {

// Window-frame allowance used when no visible window tells the real one, or when it looks implausible.
constexpr int defaultFrameWidth = 10;
constexpr int defaultFrameHeight = 40;

// Measures how far a visible window's content sits inside its frame. Both values stand or fall
// together: 1 by 30 is kept, while 0 by 30 falls back to 10 by 40.
QSize frameExtents() {
    int extraw = 0;
    int extrah = 0;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (int i = 0; (extraw == 0 || extrah == 0) && i < windows.size(); ++i) {
        const QWidget* current = windows.at(i);
        if (current->isVisible()) {
            extraw = std::max(extraw, current->geometry().x() - current->x());
            extrah = std::max(extrah, current->geometry().y() - current->y());
        }
    }
    if (extraw == 0 || extrah == 0 || extraw >= defaultFrameWidth || extrah >= defaultFrameHeight) {
        extraw = defaultFrameWidth;
        extrah = defaultFrameHeight;
    }
    return {extraw, extrah};
}

// One axis of the placement: centred on `centre`, pulled inside the area, never before its start.
int place(int centre, int length, int areaStart, int areaLength, int frame) {
    int position = centre - length / 2;
    if (position + length > areaStart + areaLength) {
        position = areaStart + areaLength - length - frame;
    } else {
        position -= frame;
    }
    return std::max(position, areaStart);
}

}  // namespace

Dialog::Dialog(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    setProperty("qss", "dialog");
}

Dialog::~Dialog() = default;

void Dialog::accept() {
    done(1);
}

void Dialog::reject() {
    done(0);
}

int Dialog::exec() {
    show();
    return loop_.exec(QEventLoop::AllEvents);
}

// The code is stored before the signals go out, and exec() returns only after their slots have
// run. Codes other than 0 and 1 emit finished alone.
void Dialog::done(int r) {
    hide();
    loop_.exit(r);
    resultCode_ = r;
    emit finished(r);
    if (r == 1) {
        emit accepted();
    } else if (r == 0) {
        emit rejected();
    }
}

void Dialog::adjustPosition(QWidget* w) {
    if (w != nullptr) {
        // A nested child stands for its whole top-level window, so the dialog centres on that.
        w = w->window();
    }
    QDesktopWidget* desktop = QApplication::desktop();
    int screen = 0;
    if (w != nullptr) {
        screen = desktop->screenNumber(w);
    } else if (desktop->isVirtualDesktop()) {
        screen = desktop->screenNumber(QCursor::pos());
    } else {
        screen = desktop->screenNumber(this);
    }
    const QRect desk = desktop->availableGeometry(screen);
    const QSize frame = frameExtents();

    QPoint centre;
    if (w != nullptr) {
        centre = w->mapToGlobal(QPoint(0, 0)) + QPoint(w->width() / 2, w->height() / 2);
    } else {
        centre = QPoint(desk.x() + desk.width() / 2, desk.y() + desk.height() / 2);
    }
    move(place(centre.x(), width(), desk.x(), desk.width(), frame.width()),
         place(centre.y(), height(), desk.y(), desk.height(), frame.height()));
}

void Dialog::showEvent(QShowEvent* event) {
    // A spontaneous show comes from the window system, such as a restore after minimising, and
    // must not shift the window.
    if (!event->spontaneous() && !testAttribute(Qt::WA_Moved)) {
        const Qt::WindowStates state = windowState();
        adjustPosition(parentWidget());
        // move() sets this attribute itself; clearing it lets the next show centre again, while a
        // move made elsewhere still counts.
        setAttribute(Qt::WA_Moved, false);
        if (state != windowState()) {
            setWindowState(state);
        }
    }
}

}  // namespace korvo::plugin::ui
