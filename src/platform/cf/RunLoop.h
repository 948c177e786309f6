// A thread's run loop: the sources of each mode, the runs in progress (a perform may run the loop
// again, in another mode) and the channel that wakes it.
#ifndef OSTREL_PLATFORM_CF_RUNLOOP_H
#define OSTREL_PLATFORM_CF_RUNLOOP_H

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "cf/Object.h"
#include "cf/WakeUpChannel.h"

struct __CFRunLoopSource;

struct __CFRunLoop final : ostrel::cf::Object {
  explicit __CFRunLoop(ostrel::cf::Lifetime lifetime);
  ~__CFRunLoop() override;

  std::string describe() const override;

  // One call of CFRunLoopRun or CFRunLoopRunInMode in progress.
  struct Run {
    std::atomic<bool> stopped{false};
  };

  // Any thread: ends the innermost run in progress, if there is one.
  void stop();
  void wakeUp() const { wakeUpChannel.notify(); }

  ostrel::cf::WakeUpChannel wakeUpChannel;

  // Guarded by the scheduling lock: the sources of each mode (retained), by interned mode name.
  std::map<CFRunLoopMode, std::vector<__CFRunLoopSource *>> modes;
  bool retired = false;  // its thread has ended: it takes no more sources

  std::mutex runsMutex;
  std::vector<Run *> runs;  // innermost last
};

namespace ostrel::cf {

// The calling thread's run loop while that loop is running on this thread (the caller is in one
// of its performs), else nullptr. Never makes a loop, so that a bus's own thread may ask.
const __CFRunLoop *loopRunningOnThisThread();

}  // namespace ostrel::cf

#endif
