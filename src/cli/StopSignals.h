#pragma once
// StopSignals: Ctrl+C (SIGINT) and SIGTERM as events that torvik-get's main loop waits for,
// instead of handlers that interrupt whatever thread runs. The constructor blocks both (and the
// wake-up signal) in the calling thread; made first in main, before any other thread exists,
// every thread inherits the mask and only Wait receives them. SIGPIPE is ignored, so a closed
// output ends writes with an error instead of the program. A stop signal still pending when the
// object goes (it came after the last Wait) is discarded, never delivered with its default
// action, unless the mask from before blocked it as well.
//
// Owner: main, for the whole run. Thread contract: Wait on the thread that made the object;
// Wake from any thread.

#include <memory>

namespace torvik {

class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to timeoutMs. The stop signal that arrived (SIGINT or SIGTERM), or 0 after the
    // time-out or a Wake.
    int Wait(int timeoutMs);
    // Ends the owner's current (or next) Wait early.
    void Wake();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace torvik
