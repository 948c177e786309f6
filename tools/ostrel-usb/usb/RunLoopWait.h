// Runs the current thread's run loop in the default mode for a while, so that completions and
// arrivals are delivered, until the time is up, a callback asks to stop, the person presses
// Ctrl-C (or the process is told to end), or standard output can no longer be written.
#ifndef OSTREL_USB_TOOL_RUNLOOPWAIT_H
#define OSTREL_USB_TOOL_RUNLOOPWAIT_H

#include <functional>
#include <optional>

namespace ostrel::tool {

enum class WaitEnd { timeUp, stopped, interrupted, nothingToWaitFor, outputLost };

// seconds: how long, or nullopt for until stopped or interrupted. stopRequested is asked after
// each pass of the run loop. Cleaning up after an interrupt passes honourInterrupt false.
WaitEnd runRunLoop(std::optional<double> seconds, const std::function<bool()> &stopRequested,
                   bool honourInterrupt = true);

// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) end runRunLoop instead of the
// process, while installed, so that the command still cleans up, prints its summary and closes
// the trace log.
// The name of the first of those signals that arrived while a catcher was installed ("SIGHUP"),
// or nullptr; and its number (0 for none).
const char *interruptingSignal();
int interruptingSignalNumber();

class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher &) = delete;
  InterruptCatcher &operator=(const InterruptCatcher &) = delete;
};

// While it lives, the catcher's signal handler also calls action(argument), for work that a signal
// must stop at once (the action must be async-signal-safe). One at a time.
class InterruptAction {
 public:
  InterruptAction(void (*action)(void *), void *argument);
  ~InterruptAction();
  InterruptAction(const InterruptAction &) = delete;
  InterruptAction &operator=(const InterruptAction &) = delete;
};

}  // namespace ostrel::tool

#endif
