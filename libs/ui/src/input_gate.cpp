#include "ui/input_gate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QVariant>
#include <QWidget>

#include <boost/log/trivial.hpp>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace korvo::plugin::ui {

namespace {

// Kept on the application object: every deliverable's copy of the dialogs reads the same ones off Qt's one copy.
constexpr char lastKeyProperty[] = "korvoLastKey";
constexpr char lastCloseProperty[] = "korvoLastDialogClose";
constexpr char keyWatchName[] = "korvoKeyWatch";

qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void stamp(const char* property) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->setProperty(property, nowMs());
    }
}

bool lessThanDelayAgo(const char* property) {
    const QCoreApplication* application = QCoreApplication::instance();
    const QVariant at = application != nullptr ? application->property(property) : QVariant();
    return at.isValid() && nowMs() - at.toLongLong() < InputGate::delayMs;
}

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

bool isModifier(int key) {
    return among(key, modifierKeys);
}

// Notes every key of the program, also while no dialog is open, so that a dialog that opens just after a key knows.
class KeyWatch : public QObject {
public:
    explicit KeyWatch(QObject* parent) : QObject(parent) { setObjectName(keyWatchName); }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (isKey(event->type())) {
            stamp(lastKeyProperty);
        }
        return false;
    }
};

void watchKeys() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr &&
        application->findChild<QObject*>(keyWatchName, Qt::FindDirectChildrenOnly) == nullptr) {
        application->installEventFilter(new KeyWatch(application));
    }
}

}  // namespace

InputGate::InputGate(QWidget* target, Arming arming, QString name)
    : QObject(target),
      target_(target),
      closesDialog_(target->isWindow()),
      arming_(arming),
      name_(std::move(name)),
      open_(arming == Arming::whenUnsettled) {
    quiet_.setSingleShot(true);
    // Never early: a coarse timer may fire a twentieth of its time before.
    quiet_.setTimerType(Qt::PreciseTimer);
    quiet_.setInterval(delayMs);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        if (active_) {
            openNow();
        }
    });
    watchKeys();
    // Filters installed later see an event first: this gate sees the keys it drops before the watch could.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

InputGate::~InputGate() {
    if (shown_ && closesDialog_) {
        stamp(lastCloseProperty);
    }
}

bool InputGate::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (isKey(type)) {
        stamp(lastKeyProperty);
        if (!open_ && quiet_.isActive()) {
            quiet_.start();
        }
    }
    switch (type) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::ActivationChange:
            if (watched == target_->window()) {
                followWindow(type);
            }
            return false;
        default:
            break;
    }
    if (!isInput(type) || !aimsAtTarget(watched)) {
        return false;
    }
    if (!open_) {
        // The widget takes the key itself, so that no shortcut fires; then the key is dropped too.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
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
    QWidget* window = target_->window();
    if (type == QEvent::Show) {
        shown_ = true;
        // Also before the window is active: a click reaches a window that has not taken the activation yet.
        if (arming_ == Arming::everyActivation || !settled()) {
            shut();
        }
    } else if (type == QEvent::Hide && shown_) {
        shown_ = false;
        if (closesDialog_) {
            stamp(lastCloseProperty);
        }
    }
    const bool active = window->isVisible() && window->isActiveWindow();
    if (active == active_) {
        return;
    }
    active_ = active;
    if (!active) {
        quiet_.stop();
        if (arming_ == Arming::everyActivation) {
            shut();
        }
        return;
    }
    if (arming_ == Arming::everyActivation || !settled()) {
        shut();
    }
    if (open_) {
        BOOST_LOG_TRIVIAL(info) << "ui: " << name_.toStdString() << " takes input";
    } else {
        quiet_.start();
    }
}

bool InputGate::settled() {
    return !lessThanDelayAgo(lastKeyProperty) && !lessThanDelayAgo(lastCloseProperty);
}

bool InputGate::aimsAtTarget(QObject* watched) const {
    if (!watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    return widget == target_ || target_->isAncestorOf(widget);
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
        return !own && dropHeld();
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
    return dropHeld();
}

bool InputGate::dropHeld() {
    // Nobody pressed the key here, and keys are being pressed.
    if (arming_ == Arming::whenUnsettled) {
        shut();
        if (active_) {
            quiet_.start();
        }
    }
    return true;
}

void InputGate::shut() {
    setOpen(false);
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
