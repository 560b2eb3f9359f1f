#include "ui/input_gate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <boost/log/trivial.hpp>

#include <algorithm>
#include <iterator>
#include <utility>

namespace korvo::plugin::ui {

namespace {

bool isKey(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease;
}

// What a person does to a window, which a shut gate drops.
constexpr QEvent::Type inputEvents[] = {
    QEvent::KeyPress,    QEvent::KeyRelease,       QEvent::ShortcutOverride,   QEvent::Shortcut,
    QEvent::InputMethod, QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
    QEvent::Wheel,       QEvent::ContextMenu,
};
constexpr int modifierKeys[] = {Qt::Key_Shift, Qt::Key_Control,  Qt::Key_Meta,    Qt::Key_Alt,
                                Qt::Key_AltGr, Qt::Key_CapsLock, Qt::Key_Super_L, Qt::Key_Super_R};

template <typename T, std::size_t size>
bool among(T value, const T (&values)[size]) {
    return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

bool isInput(QEvent::Type type) {
    return among(type, inputEvents);
}

// A key or a click: somebody is acting on the window, maybe meaning something else. A wheel turn is dropped but
// starts nothing again: the pointer may rest over the window while the person scrolls what is under it.
bool restartsWait(QEvent::Type type) {
    return type != QEvent::Wheel;
}

bool isModifier(int key) {
    return among(key, modifierKeys);
}

}  // namespace

InputGate::InputGate(QWidget* window, QString name) : QObject(window), window_(window), name_(std::move(name)) {
    quiet_.setSingleShot(true);
    // Never early: a coarse timer may fire a twentieth of its time before.
    quiet_.setTimerType(Qt::PreciseTimer);
    quiet_.setInterval(delayMs);
    connect(&quiet_, &QTimer::timeout, this, &InputGate::openOnceHeard);
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

bool InputGate::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    switch (type) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::ActivationChange:
            if (watched == window_) {
                followWindow(type);
            }
            return false;
        default:
            break;
    }
    if (!isInput(type) || !aimsAtWindow(watched)) {
        return false;
    }
    if (!open_) {
        // The widget takes the key itself, so that no shortcut fires; then the key is dropped too.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
        }
        if (restartsWait(type)) {
            restart();
        }
        return true;
    }
    if (isKey(type)) {
        const auto& key = *static_cast<const QKeyEvent*>(event);
        auto* at = static_cast<QWidget*>(watched);
        // A key a widget ignores goes on to its parents, through this filter again: it was judged already. The next
        // key may come in the same memory, to the same widget.
        if (event == judged_.event && type == judged_.type && key.key() == judged_.key &&
            key.timestamp() == judged_.time && judged_.at && at != judged_.at && at->isAncestorOf(judged_.at)) {
            return false;
        }
        judged_ = {event, type, key.key(), key.timestamp(), at};
        return heldFromBefore(key);
    }
    return false;
}

void InputGate::followWindow(QEvent::Type type) {
    // Shut from the moment the window shows, also before it is active: a click reaches a window that has not taken
    // the activation yet.
    if (type == QEvent::Show) {
        setOpen(false);
    }
    const bool active = window_->isVisible() && window_->isActiveWindow();
    if (active == active_) {
        return;
    }
    active_ = active;
    if (!active) {
        quiet_.stop();
        // A hidden window takes nothing, and shuts when it shows again.
        if (window_->isVisible()) {
            setOpen(false);
        }
        return;
    }
    restart();
}

bool InputGate::aimsAtWindow(QObject* watched) const {
    if (!watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    return widget == window_ || window_->isAncestorOf(widget);
}

bool InputGate::heldFromBefore(const QKeyEvent& key) {
    const int code = key.key();
    // A modifier alone types nothing: the Alt of the Alt-Tab that brought the window up is let go here.
    if (isModifier(code)) {
        return false;
    }
    const bool own = pressedHere_.count(code) != 0;
    if (key.type() == QEvent::KeyRelease) {
        releasedAt_[code] = {key.timestamp(), own};
        // The release of a repeat leaves the key down.
        if (own && !key.isAutoRepeat()) {
            pressedHere_.erase(code);
        }
        if (own) {
            return false;
        }
        restart();
        return true;
    }
    if (own) {
        return false;
    }
    // A repeat comes as a release and a press of one time; the system's flag misses some of them. A key released
    // here and pressed again within the same millisecond is a key typed twice.
    const auto released = releasedAt_.find(code);
    const bool repeat = key.isAutoRepeat() || (key.timestamp() != 0 && released != releasedAt_.end() &&
                                               released->second.time == key.timestamp() && !released->second.own);
    if (!repeat) {
        pressedHere_.insert(code);
        return false;
    }
    restart();
    return true;
}

void InputGate::restart() {
    setOpen(false);
    if (active_) {
        quiet_.start();
    }
}

void InputGate::openOnceHeard() {
    if (!active_) {
        return;
    }
    // The timer says when the GUI thread came to it, not when the person acted: on a busy machine the keys and clicks
    // made while the window was shut may still wait, with the window system or in the application's queue, and would
    // reach an open window. Everything sent so far is handled first, each starting the wait again as if it had come in
    // time. The window may hide or go meanwhile.
    const QPointer<InputGate> alive(this);
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    if (alive && active_ && !open_ && !quiet_.isActive()) {
        openNow();
    }
}

void InputGate::openNow() {
    setOpen(true);
    BOOST_LOG_TRIVIAL(info) << "ui: " << name_.toStdString() << " takes input";
}

void InputGate::setOpen(bool open) {
    if (open == open_) {
        return;
    }
    open_ = open;
    pressedHere_.clear();
    releasedAt_.clear();
    emit openChanged(open);
}

}  // namespace korvo::plugin::ui
