#include "RunLoopWait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>

#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "Output.h"

namespace ostrel::tool {
namespace {

// The first signal that asked the process to end, 0 while none did.
volatile std::sig_atomic_t gInterrupted = 0;

// What the handler calls besides noting the signal (InterruptAction); lock-free, so that the
// handler may read them.
std::atomic<void (*)(void *)> gAction{nullptr};
std::atomic<void *> gActionArgument{nullptr};

extern "C" void noteInterrupt(int number) {
  if (gInterrupted == 0) gInterrupted = number;
  if (void (*action)(void *) = gAction.load()) action(gActionArgument.load());
}

// A signal handler may only set a flag, so the run loop runs in short slices and looks at it
// between them.
constexpr double kSliceSeconds = 0.1;

// The signals that ask the process to end, each with the action it had before.
struct CaughtSignal {
  int number;
  struct sigaction previous;
};
CaughtSignal gCaught[] = {{SIGINT, {}}, {SIGTERM, {}}, {SIGHUP, {}}};

}  // namespace

InterruptCatcher::InterruptCatcher() {
  gInterrupted = 0;
  // No SA_RESTART: a read that waits (print reading standard input) ends at the signal.
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  for (CaughtSignal &caught : gCaught) {
    sigaction(caught.number, nullptr, &caught.previous);
    // A signal ignored when the tool started stays ignored: under nohup a closed terminal must
    // not end the command, nor Ctrl-C one that a shell started in the background.
    if (caught.previous.sa_handler != SIG_IGN) sigaction(caught.number, &action, nullptr);
  }
}

InterruptAction::InterruptAction(void (*action)(void *), void *argument) {
  gActionArgument.store(argument);
  gAction.store(action);
}

InterruptAction::~InterruptAction() {
  gAction.store(nullptr);
  gActionArgument.store(nullptr);
}

InterruptCatcher::~InterruptCatcher() {
  for (const CaughtSignal &caught : gCaught) sigaction(caught.number, &caught.previous, nullptr);
}

const char *interruptingSignal() {
  switch (gInterrupted) {
    case 0:
      return nullptr;
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

int interruptingSignalNumber() { return gInterrupted; }

WaitEnd runRunLoop(std::optional<double> seconds, const std::function<bool()> &stopRequested, bool honourInterrupt) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    if (stopRequested()) return WaitEnd::stopped;
    if (honourInterrupt && gInterrupted) return WaitEnd::interrupted;
    // Results that can no longer be shown are no reason to go on.
    if (outputLost()) return WaitEnd::outputLost;
    double slice = kSliceSeconds;
    if (seconds) {
      const double left = *seconds - std::chrono::duration<double>(Clock::now() - start).count();
      if (left <= 0) return WaitEnd::timeUp;
      slice = std::min(slice, left);
    }
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, slice, false) == kCFRunLoopRunFinished) {
      return WaitEnd::nothingToWaitFor;
    }
  }
}

}  // namespace ostrel::tool
