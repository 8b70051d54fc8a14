#pragma once

// Long work without a frozen window: the busy cursor, and the window painted
// while the work goes on.

#include <functional>

namespace tavrin::ui {

// Shows the busy cursor while it lives.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Runs `work` on a worker thread while this thread goes on painting the
// windows; input from the user waits until the work is done, so no handler
// runs in between. Whatever `work` throws is thrown here.
void RunWhilePainting(const std::function<void()>& work);

// For long work on this thread: every call lets the windows paint, at most
// every 50 milliseconds, without taking the user's input.
class PaintBreaks {
public:
    void Tick();

private:
    long long last_ = 0;
};

} // namespace tavrin::ui
