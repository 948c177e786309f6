// Run-loop sources: version-0 sources, performed after a signal, and file-descriptor sources,
// performed whenever their descriptor is ready. Where a source is scheduled is kept on both
// sides (the source knows its run loops so that a signal can wake them), guarded by one lock
// for all run loops: see RunLoopScheduling.h.
#ifndef OSTREL_PLATFORM_CF_RUNLOOPSOURCE_H
#define OSTREL_PLATFORM_CF_RUNLOOPSOURCE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "cf/Object.h"

struct __CFRunLoopSource final : ostrel::cf::Object {
  // A version-0 source; the context's info is retained through its own callback.
  __CFRunLoopSource(CFIndex order, const CFRunLoopSourceContext &context);
  // A source that waits on a file descriptor; perform is told the poll(2) events that were ready.
  __CFRunLoopSource(CFIndex order, int fd, short events, std::function<void(short ready)> perform);
  ~__CFRunLoopSource() override;

  std::string describe() const override;

  bool waitsOnDescriptor() const { return fd >= 0; }
  void schedule(CFRunLoopRef loop, CFRunLoopMode mode);
  void cancel(CFRunLoopRef loop, CFRunLoopMode mode);
  // ready: for a source that waits on a descriptor, the events poll(2) found.
  void perform(short ready = 0);

  struct Placement {
    CFRunLoopRef loop;
    CFRunLoopMode mode;  // interned
  };

  const CFIndex order;
  CFRunLoopSourceContext context{};
  const int fd = -1;
  // The poll(2) events waited for; 0 leaves the descriptor out of the wait until they are set again.
  std::atomic<short> events{0};
  const std::function<void(short ready)> performOnReady;

  std::atomic<bool> signalled{false};
  // The turn of its last perform, by any loop (0: never performed); see RunLoop.cpp.
  std::atomic<std::uint64_t> lastTurn{0};
  std::atomic<bool> valid{true};
  std::vector<Placement> placements;  // guarded by the scheduling lock
  // The one loop every placement is in, else nullptr; written under the scheduling lock, read
  // without it by a signal, which then need not look at the placements.
  std::atomic<const __CFRunLoop *> soleLoop{nullptr};
  // Under the scheduling lock, after placements changed.
  void notePlacements() {
    const __CFRunLoop *only = placements.empty() ? nullptr : placements.front().loop;
    for (const Placement &p : placements) {
      if (p.loop != only) only = nullptr;
    }
    soleLoop.store(only);
  }
};

#endif
