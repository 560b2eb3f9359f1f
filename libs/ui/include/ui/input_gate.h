#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <map>
#include <set>

class QKeyEvent;
class QWidget;

namespace korvo::plugin::ui {

// Keeps key presses and clicks meant for one window out of another that shows or becomes active just then: keys
// typed on into a dialog that replaced the one the user was answering, a held Return that would answer the next one.
// While shut, the gate drops every key, click and wheel turn aimed at its target (a window, or one widget of it); it
// opens once the target's window has been active, and the keyboard of the whole program quiet, for delayMs. Once
// open, it still drops the repeats and the release of a key that went down before it opened. Each opening is logged
// ("ui: <name> takes input").
class InputGate : public QObject {
    Q_OBJECT

public:
    // How long a window must have been active, with no key pressed or released anywhere in the program, before it
    // takes input: one constant for every dialog.
    static constexpr int delayMs = 1000;

    enum class Arming {
        // Shut whenever the window shows or becomes active ("Sign files").
        everyActivation,
        // Shut when the window shows or becomes active within delayMs of a key or of another dialog closing, and as
        // soon as a key that went down before shows in it (every dialog of the queue).
        whenUnsettled,
    };

    // A child of the target; a gate on a window also notes when that window closes, for the next one.
    InputGate(QWidget* target, Arming arming, QString name);
    ~InputGate() override;
    InputGate(const InputGate&) = delete;
    InputGate& operator=(const InputGate&) = delete;

    // A gate of a dialog never shown is open when it arms whenUnsettled: nobody can type into a hidden window.
    bool isOpen() const { return open_; }

    // No key anywhere in the program, and no dialog closing, for delayMs: a dialog that opens now takes input at once.
    static bool settled();

signals:
    void openChanged(bool open);

protected:
    // Installed on the application, so that it sees every key of the program and the input of every child of the
    // target before the child does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window shows, hides, gains or loses the activation.
    void followWindow(QEvent::Type type);
    bool aimsAtTarget(QObject* watched) const;
    // Drops the repeats and the release of a key that went down before the gate opened.
    bool heldFromBefore(const QKeyEvent& key);
    // Drops the key, and shuts a gate of the queue's dialogs until the keyboard is quiet.
    bool dropHeld();
    void shut();
    void openNow();
    void setOpen(bool open);

    QWidget* target_;
    // The target is a window, whose close the next dialog hears of.
    bool closesDialog_;
    Arming arming_;
    QString name_;
    bool open_;
    bool shown_ = false;
    bool active_ = false;
    // Runs while the gate is shut and its window active; every key of the program starts it again.
    QTimer quiet_;
    // Keys pressed since the gate opened and not released yet, and each key's last release: its time and whether
    // the key had been pressed here.
    struct Release {
        unsigned long time = 0;
        bool own = false;
    };
    std::set<int> pressedHere_;
    std::map<int, Release> releasedAt_;
    // The key event judged last and the widget it was judged at: an event that widget ignores goes on to its parents.
    struct Judged {
        const QEvent* event = nullptr;
        QEvent::Type type = QEvent::None;
        int key = 0;
        unsigned long time = 0;
        QPointer<QWidget> at;
    };
    Judged judged_;
};

}  // namespace korvo::plugin::ui
