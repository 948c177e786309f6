// A version-0 source whose callbacks record what the run loop did with it.
#ifndef OSTREL_TEST_CF_RUNLOOPPROBE_H
#define OSTREL_TEST_CF_RUNLOOPPROBE_H

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CfTest.h"

namespace ostrel::test {

// The source keeps a bare pointer to the probe, without retain callbacks, so the probe must
// outlive the source.
struct Probe {
  struct Event {
    CFRunLoopRef loop;
    std::string mode;
    bool operator==(const Event &) const = default;
  };

  // Guards the records, since callbacks may run on a loop's thread while a test reads from
  // another. The accessors return copies for the same reason.
  std::mutex mutex;
  int performed = 0;
  std::vector<std::thread::id> performedOn;
  std::vector<Event> scheduled;
  std::vector<Event> cancelled;
  std::function<void()> onPerform;  // runs inside the perform, after it was counted

  int performCount() {
    std::lock_guard lock(mutex);
    return performed;
  }
  std::vector<Event> schedules() {
    std::lock_guard lock(mutex);
    return scheduled;
  }
  std::vector<Event> cancels() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
};

// GoogleTest finds this by the argument's namespace and uses it in failure messages.
inline void PrintTo(const Probe::Event &event, std::ostream *out) {
  *out << "{" << static_cast<const void *>(event.loop) << ", " << event.mode << "}";
}

// The caller owns the returned source.
inline CFRunLoopSourceRef makeSource(Probe &probe, CFIndex order = 0) {
  CFRunLoopSourceContext context{};
  context.info = &probe;
  context.schedule = [](void *info, CFRunLoopRef loop, CFRunLoopMode mode) {
    auto *p = static_cast<Probe *>(info);
    std::lock_guard lock(p->mutex);
    p->scheduled.push_back({loop, utf8(mode)});
  };
  context.cancel = [](void *info, CFRunLoopRef loop, CFRunLoopMode mode) {
    auto *p = static_cast<Probe *>(info);
    std::lock_guard lock(p->mutex);
    p->cancelled.push_back({loop, utf8(mode)});
  };
  context.perform = [](void *info) {
    auto *p = static_cast<Probe *>(info);
    std::function<void()> then;
    {
      std::lock_guard lock(p->mutex);
      ++p->performed;
      p->performedOn.push_back(std::this_thread::get_id());
      // The function is copied under the lock but called after it is dropped. It may remove a
      // source, which calls cancel, and cancel locks the same mutex: calling it here would
      // deadlock.
      then = p->onPerform;
    }
    if (then) then();
  };
  return CFRunLoopSourceCreate(kCFAllocatorDefault, order, &context);
}

}  // namespace ostrel::test

#endif
