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

// Keeps the keys and clicks a person meant for something else out of a dialog: what they typed into another program,
// or into the dialog this one replaced, a click meant for the page that the window opened under, a held Return. While
// shut, the gate drops every key, click, shortcut and wheel turn aimed at its window; it opens once the window has been
// shown and active for delayMs with no key or click aimed at it. A key or click that comes while it is shut starts the
// wait again, and so does the window's losing the activation, whatever the host heard before the window showed; what
// was sent to the window before the wait ran out counts as come then, however late a busy GUI thread handles it. Once
// open, it drops the repeats and the release of a key that went down before, and shuts again. Each opening is logged
// ("ui: <name> takes input"); the window shows the state from openChanged (its buttons and field disabled while shut).
class InputGate : public QObject {
    Q_OBJECT

public:
    // How long a window must have been active, with no key or click aimed at it, before it takes input: one constant
    // for every dialog.
    static constexpr int delayMs = 1000;

    // A child of the window.
    InputGate(QWidget* window, QString name);
    InputGate(const InputGate&) = delete;
    InputGate& operator=(const InputGate&) = delete;

    // Open until the window first shows: nobody can type into a window never shown.
    bool isOpen() const { return open_; }

signals:
    void openChanged(bool open);

protected:
    // Installed on the application, so that it sees the input of every child of the window before the child does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window shows, hides, gains or loses the activation.
    void followWindow(QEvent::Type type);
    bool aimsAtWindow(QObject* watched) const;
    // Drops the repeats and the release of a key that went down before the gate opened.
    bool heldFromBefore(const QKeyEvent& key);
    // Shuts the gate and, while the window is active, starts its wait again.
    void restart();
    // The wait has run out: opens unless what the person did meanwhile, still queued, starts it again.
    void openOnceHeard();
    void openNow();
    void setOpen(bool open);

    QWidget* window_;
    QString name_;
    bool open_ = true;
    bool active_ = false;
    // Runs while the gate is shut and its window active.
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
