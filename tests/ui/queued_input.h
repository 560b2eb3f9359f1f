#pragma once

#include <functional>
#include <vector>

class QWidget;

namespace korvo::plugin::ui::fake {

// One way a person acts on a window, posted as the window system hands it over, to be handled whenever the GUI thread
// comes to it: keys go to `keys`, a click to `target`.
struct QueuedAct {
    const char* what;
    void (*post)(QWidget* keys, QWidget* target);
};

// A key pressed and let go, a key let go that went down before, a click, Return, and a key held down (its repeats).
const std::vector<QueuedAct>& queuedActs();

// Makes what `post` posts wait behind the input gate's timer, as on a loaded machine whose GUI thread comes late to
// both: `post` runs from a timer due before the gate's, then the GUI thread is held past the gate's delay, so that both
// timers fire in one pass and the gate's delay has run out before the events are handled. Call it on the GUI thread
// while the gate of an active window waits, a moment after its wait began; events are served only after it returns.
void queueBehindTheGate(const std::function<void()>& post);

}  // namespace korvo::plugin::ui::fake
