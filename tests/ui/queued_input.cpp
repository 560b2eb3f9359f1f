/*
 * Puts synthetic key and mouse events into Qt's event queue instead of delivering them directly,
 * so they are handled only when the GUI thread returns to its loop. The table of acts pairs a
 * label with a function that posts one sequence. The timer helper makes a given posting run late,
 * from the event loop, after it has itself held the GUI thread past the input gate's delay.
 */
#include "queued_input.h"

#include "ui/input_gate.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <thread>

namespace korvo::plugin::ui::fake {

namespace {

void postKey(QWidget* to, QEvent::Type type, int key, const QString& text = {}, bool repeat = false) {
    // postEvent takes ownership and deletes the event after delivery, so the event must come from
    // the heap.
    QCoreApplication::postEvent(to, new QKeyEvent(type, key, Qt::NoModifier, text, repeat));
}

// Near the left end, where a check box has its box.
void postClick(QWidget* on) {
    // Halving keeps the point inside a narrow widget: one 10 wide is hit at x = 5.
    const QPointF at(std::min(8, on->width() / 2), on->height() / 2);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // A Qt mouse event reports the buttons held after it, so the release reports none.
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QCoreApplication::postEvent(
            on, new QMouseEvent(type, at, on->mapTo(on->window(), at.toPoint()), on->mapToGlobal(at.toPoint()),
                                Qt::LeftButton, held, Qt::NoModifier));
    }
}

}  // namespace

const std::vector<QueuedAct>& queuedActs() {
    static const std::vector<QueuedAct> acts = {
        {"a key pressed and let go",
         [](QWidget* keys, QWidget*) {
             postKey(keys, QEvent::KeyPress, Qt::Key_5, "5");
             postKey(keys, QEvent::KeyRelease, Qt::Key_5, "5");
         }},
        {"a key let go that went down before",
         [](QWidget* keys, QWidget*) { postKey(keys, QEvent::KeyRelease, Qt::Key_5, "5"); }},
        {"a click", [](QWidget*, QWidget* target) { postClick(target); }},
        {"Return",
         [](QWidget* keys, QWidget*) {
             postKey(keys, QEvent::KeyPress, Qt::Key_Return, "\r");
             postKey(keys, QEvent::KeyRelease, Qt::Key_Return, "\r");
         }},
        {"a key held down",
         [](QWidget* keys, QWidget*) {
             // All six events carry the auto-repeat flag; no plain press or release frames them.
             for (int i = 0; i < 3; ++i) {
                 postKey(keys, QEvent::KeyPress, Qt::Key_Return, "\r", true);
                 postKey(keys, QEvent::KeyRelease, Qt::Key_Return, "\r", true);
             }
         }},
    };
    return acts;
}

void queueBehindTheGate(const std::function<void()>& post) {
    auto* early = new QTimer;
    early->setSingleShot(true);
    early->setTimerType(Qt::PreciseTimer);
    // `post` is copied because the timer fires after this function has returned, when the caller's
    // object may be gone. deleteLater leaves the timer alive until its own signal has finished.
    QObject::connect(early, &QTimer::timeout, [early, post] {
        post();
        early->deleteLater();
    });
    early->start(1);
    // Sleeping, rather than running an event loop, keeps the early timer from firing although it
    // is due after 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(InputGate::delayMs + 100));
}

}  // namespace korvo::plugin::ui::fake
