#include "RunLoopWait.h"

#include <algorithm>
#include <chrono>
#include <csignal>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::tool {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void noteInterrupt(int) { gInterrupted = 1; }

// A signal handler may only set a flag, so the run loop runs in short slices and looks at it
// between them.
constexpr double kSliceSeconds = 0.1;

struct sigaction gOldInt {};
struct sigaction gOldTerm {};

}  // namespace

InterruptCatcher::InterruptCatcher() {
  gInterrupted = 0;
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &gOldInt);
  sigaction(SIGTERM, &action, &gOldTerm);
}

InterruptCatcher::~InterruptCatcher() {
  sigaction(SIGINT, &gOldInt, nullptr);
  sigaction(SIGTERM, &gOldTerm, nullptr);
}

WaitEnd runRunLoop(std::optional<double> seconds, const std::function<bool()> &stopRequested, bool honourInterrupt) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    if (stopRequested()) return WaitEnd::stopped;
    if (honourInterrupt && gInterrupted) return WaitEnd::interrupted;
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
